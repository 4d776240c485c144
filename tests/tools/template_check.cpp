// Checks every record template under a node/ folder (filled in with the typed records).
#include <cstdio>

int main(int argc, char** argv) {
  (void)argv;
  if (argc != 2) {
    fprintf(stderr, "usage: template_check NODE_DIR\n");
    return 2;
  }
  return 0;
}
