// Checks every record template under a node/ folder; non-zero when one breaks a rule.
#include <cstdio>
#include <vector>

#include "TemplateCheck.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: template_check NODE_DIR\n");
    return 2;
  }
  std::vector<template_check::Problem> problems;
  if (!template_check::CheckDir(argv[1], problems)) {
    fprintf(stderr, "template_check: cannot read folder %s\n", argv[1]);
    return 2;
  }
  for (const auto& p : problems)
    fprintf(stderr, "%s: %s: %s\n", p.file.c_str(), p.key.empty() ? "-" : p.key.c_str(),
            p.text.c_str());
  return problems.empty() ? 0 : 1;
}
