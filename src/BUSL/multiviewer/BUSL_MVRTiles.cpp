// PGM tiles: a screen's picture cut into one scaler block per output interface, each output
// card scaling its own part into the multiviewer, the parts aligned at their seams.
#include <deque>
#include <set>

#include "BUSL/multiviewer/BUSL_MVR_Manage.h"
#include "MIO/MIO_Log.h"

namespace {

// Fills the register block of a tile that is switched on. The caller must have checked that innerW
// and innerH exceed 1, and must call this after the seams are settled, because mvr_x and mvr_y are
// copied here as they stand.
void Pack(BUSL_MVRTile& t, const BUSL_MVRScreenOutput& o, const BUSL_MVRSource& s, int innerW, int innerH) {
  uint8_t* b = t.block.data();
  t.block.fill(0);
  MvrPut16(b + 0, kMvrCanvasWidth);
  MvrPut16(b + 2, kMvrCanvasHeight);
  MvrPut16(b + 8, o.cropx);
  MvrPut16(b + 10, o.cropy);
  MvrPut16(b + 12, o.width);
  MvrPut16(b + 14, o.height);
  MvrPut16(b + 16, t.mvr_x);
  MvrPut16(b + 18, t.mvr_y);
  MvrPut16(b + 20, t.mvr_h);
  MvrPut16(b + 22, t.mvr_v);
  MvrPut16(b + 24, o.width);
  MvrPut16(b + 26, o.height);
  // Source pixels per window pixel, with 13 fraction bits, measured between first and last pixel.
  // A 1920 wide screen in an inner width of 480 gives 1919 * 8192 / 479 = 32819, a little over 4 *
  // 8192. The 64-bit product keeps the shift from overflowing.
  MvrPut32(b + 28, static_cast<uint32_t>((static_cast<uint64_t>(s.width - 1) << 13) / (innerW - 1)));
  MvrPut32(b + 32, static_cast<uint32_t>((static_cast<uint64_t>(s.height - 1) << 13) / (innerH - 1)));
  MvrPut32(b + 40, static_cast<uint32_t>((o.outputId % 4) << 23) + 0x500000);
  b[44] = 1;
  b[47] = 1;
}

// Neighbours of t among tiles in direction dir (1 right, 3 down).
std::vector<BUSL_MVRTile*> Adjacent(std::vector<BUSL_MVRTile>& tiles, const BUSL_MVRTile& t, int dir) {
  std::vector<BUSL_MVRTile*> out;
  for (auto& n : tiles) {
    // Neighbours are matched by edge coordinate alone, without testing overlap on the other axis.
    // In a 2 by 2 wall the top left tile therefore has both tiles of the right column as right
    // neighbours, which keeps whole columns in line.
    if (n.interface_id == t.interface_id) continue;
    if ((dir == 0 && n.x + n.clipW == t.x) || (dir == 1 && t.clipW && n.x == t.x + t.clipW) ||
        (dir == 2 && n.y + n.clipH == t.y) || (dir == 3 && t.clipH && n.y == t.y + t.clipH))
      out.push_back(&n);
  }
  return out;
}

void Walk(std::vector<BUSL_MVRTile>& tiles, BUSL_MVRTile* start, int dir) {
  // Goes outwards from start one rank of tiles at a time, placing a rank at the end of the one
  // before it. The step count bounds the loop whatever the coordinates are.
  std::vector<BUSL_MVRTile*> front{start};
  int steps = 0;
  while (!front.empty() && steps++ < kOutputCount) {
    std::vector<BUSL_MVRTile*> next;
    std::set<int> seen;
    for (BUSL_MVRTile* f : front) {
      for (BUSL_MVRTile* n : Adjacent(tiles, *f, dir)) {
        if (dir == 1) {
          n->mvr_x = f->mvr_x_end;
          n->mvr_x_end = n->mvr_x + n->mvr_h;
        } else {
          n->mvr_y = f->mvr_y_end;
          n->mvr_y_end = n->mvr_y + n->mvr_v;
        }
        // A tile reached from several tiles of the front is placed again each time, but queued
        // once.
        if (seen.insert(n->interface_id).second) next.push_back(n);
      }
    }
    front = std::move(next);
  }
}

}  // namespace

std::vector<BUSL_MVRTile> BUSL_MVRComputeTiles(int X, int Y, int W, int H, int B, const BUSL_MVRSource& s) {
  std::vector<BUSL_MVRTile> tiles;
  W &= 0xFFFF;
  H &= 0xFFFF;
  // The border is taken off both sides: W 200 with B 10 leaves 180. A border that eats the window
  // gives 0, which switches the tiles off below.
  const int w = W < 2 * B ? 0 : W - 2 * B;
  const int h = H < 2 * B ? 0 : H - 2 * B;
  for (const BUSL_MVRScreenOutput& o : s.outputs) {
    BUSL_MVRTile t;
    t.interface_id = o.outputId;
    t.x = o.x;
    t.y = o.y;
    t.clipW = o.width;
    t.clipH = o.height;
    // An inner size of 1 or less, or a screen without size, has no scaling ratio: the tile
    // stays off rather than dividing by zero.
    if (w <= 1 || h <= 1 || o.width == 0 || o.height == 0 || s.width <= 0 || s.height <= 0) {
      tiles.push_back(t);
      continue;
    }
    t.mvr_h = static_cast<uint16_t>(static_cast<unsigned>(w) * o.width / s.width);
    t.mvr_v = static_cast<uint16_t>(static_cast<unsigned>(h) * o.height / s.height);
    if (t.mvr_h == 0 || t.mvr_v == 0) {
      LOG_INFO("mvr windows intf[%d] h%d v%d is 0 other parameter clear", o.outputId, t.mvr_h, t.mvr_v);
      MvrPut16(t.block.data() + 12, o.width);
      MvrPut16(t.block.data() + 14, o.height);
      t.mvr_h = t.mvr_v = 0;
      tiles.push_back(t);
      continue;
    }
    // Start and size are rounded down separately, so they can disagree. With w 101 and three 1920
    // wide outputs on a 5760 wide screen the sizes are 33 and the starts 0, 33 and 67; the walk
    // below then moves the third to 66, where the second ends.
    t.mvr_x = X + B + w * (o.x - s.x) / s.width;
    t.mvr_y = Y + B + h * (o.y - s.y) / s.height;
    t.mvr_x_end = t.mvr_x + t.mvr_h;
    t.mvr_y_end = t.mvr_y + t.mvr_v;
    tiles.push_back(t);
  }
  // Tiles ending at the same screen edge end at the same multiviewer edge.
  for (auto& t : tiles)
    for (auto& n : tiles) {
      if (&t == &n) continue;
      if (t.x + t.clipW == n.x + n.clipW && t.mvr_x_end != n.mvr_x_end)
        t.mvr_x_end = n.mvr_x_end = std::min(t.mvr_x_end, n.mvr_x_end);
      if (t.y + t.clipH == n.y + n.clipH && t.mvr_y_end != n.mvr_y_end)
        t.mvr_y_end = n.mvr_y_end = std::min(t.mvr_y_end, n.mvr_y_end);
    }
  // Each neighbour starts where the tile before it ends.
  for (auto& t : tiles) {
    if (Adjacent(tiles, t, 0).empty()) Walk(tiles, &t, 1);
    if (Adjacent(tiles, t, 2).empty()) Walk(tiles, &t, 3);
  }
  // tiles[i] belongs to s.outputs[i] because each path through the first loop pushes exactly one
  // tile. Keep that pairing when adding a path.
  for (size_t i = 0; i < tiles.size(); ++i) {
    BUSL_MVRTile& t = tiles[i];
    if (t.mvr_h == 0 || t.mvr_v == 0) continue;
    Pack(t, s.outputs[i], s, w, h);
  }
  return tiles;
}

void BUSL_MVRWindowManage::ComputeTiles(const BUSL_MVRSource& s) {
  // Kept so that a later change of geometry or border can compute the tiles again without the
  // caller supplying the screen. Nothing is sent from here.
  screen = s;
  if (!WindowData) return;
  MVRInterfaceList = BUSL_MVRComputeTiles(
      WindowData->GetObjectInt("window", "x", 0), WindowData->GetObjectInt("window", "y", 0),
      WindowData->GetObjectInt("window", "width", 100), WindowData->GetObjectInt("window", "height", 100),
      WindowData->GetObjectInt("border", "borderWidth", 0), s);
}
