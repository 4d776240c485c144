// Firmware upgrade: image decryption throughput, given as a ratio to `openssl enc -d` of the
// same file decrypting it in the same run (counter "x_openssl"); and a 16 MiB image sent to a
// group of 20 output cards through in-process fake links, its time given as a ratio to the
// time its bytes take on a 1 Gbit/s card link (counter "x_link").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BUSL/upgrade/BUSL_FirmwareDecrypt.h"
#include "BUSL/upgrade/BUSL_UpgradeManage.h"
#include "support/FakeUpgradeCards.h"
#include "support/FirmwareImage.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kImage = 16u << 20;
constexpr double kLinkBytesPerS = 125e6;  // 1 Gbit/s
constexpr size_t kFrameBytes = 28;        // head, address, length and checksum of a card frame

const std::vector<uint8_t>& Cipher() {
  static std::vector<uint8_t> c =
      test_support::EncryptFirmware(test_support::TestFirmwareKey(), test_support::FirmwarePlain(kImage, 0x7B40));
  return c;
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char* h = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += {h[p[i] >> 4], h[p[i] & 15]};
  return s;
}

// Seconds `openssl enc -d` takes for the same ciphertext as one unpadded CBC stream (the same
// cipher work; the chunk layout is ours).
double OpensslSeconds(const std::string& file) {
  auto k = test_support::TestFirmwareKey();
  std::string cmd = "openssl enc -d -rc2-cbc -provider legacy -provider default -nopad -K " +
                    Hex(k.key, 16) + " -iv " + Hex(k.iv, 8) + " -in " + file + " -out /dev/null";
  auto t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_DecryptImage16MiB(benchmark::State& state) {
  const auto& cipher = Cipher();
  std::string file = (std::filesystem::temp_directory_path() / "bench_fw.bin").string();
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(cipher.data()), static_cast<std::streamsize>(cipher.size()));
  auto key = test_support::TestFirmwareKey();
  std::vector<uint8_t> buf;
  double ours = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    buf = cipher;
    state.ResumeTiming();
    auto t0 = Clock::now();
    size_t len = buf.size();
    if (!General_RC2_CBC_DecryptEx(key, buf.data(), &len)) state.SkipWithError("decrypt failed");
    ours += std::chrono::duration<double>(Clock::now() - t0).count();
    ++runs;
  }
  double theirs = OpensslSeconds(file);
  std::filesystem::remove(file);
  state.SetBytesProcessed(static_cast<int64_t>(cipher.size()) * state.iterations());
  if (theirs > 0 && runs) state.counters["x_openssl"] = (ours / runs) / theirs;
}
BENCHMARK(BM_DecryptImage16MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TransferImage16MiBTo20Cards(benchmark::State& state) {
  test_support::UpgradeFolder folder;
  std::string img = folder.Put("big.bin", Cipher());
  std::string xml = folder.Xml();
  double linkSeconds = 0, wall = 0;
  for (auto _ : state) {
    state.PauseTiming();
    test_support::FakeUpgradeCards cards;
    cards.keepImages = false;  // the daemon's work, not the fake's copies
    BUSL_UpgradeManage mgr;
    mgr.port = cards.Port();
    size_t linkBytes = 0;
    auto group = mgr.port.writeOutputGroup;
    mgr.port.writeOutputGroup = [&](uint8_t g, pro_subcard_t* r) {
      linkBytes += r->subcard_info.data_len + kFrameBytes;
      return group(g, r);
    };
    auto e = test_support::Entry(0x7B40, 20, 5, img, xml);
    for (int i = 0; i < 20; ++i) e.slot_list[i] = static_cast<uint8_t>(20 + 2 * (i % 20));
    e.slot_num = 20;
    state.ResumeTiming();
    auto t0 = Clock::now();
    mgr.Upgrade_Handle(e);
    wall += std::chrono::duration<double>(Clock::now() - t0).count();
    state.PauseTiming();
    if (e.result[0] != UPD_SUCCESS || cards.card(58).received != kImage)
      state.SkipWithError("transfer failed");
    linkSeconds += linkBytes / kLinkBytesPerS;
    state.ResumeTiming();
  }
  state.counters["x_link"] = wall / linkSeconds;
}
BENCHMARK(BM_TransferImage16MiBTo20Cards)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
