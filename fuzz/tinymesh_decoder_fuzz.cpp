// libFuzzer target: the TinyMesh decoder inside ComRead and SiHandleMessages, over any byte
// stream.
//
// Input: one mode byte, then steps. Mode bit 0: the source already speaks TinyMesh; bit 1:
// ten punches have come since connect (new radios are pinged, not queried); bit 2: the
// status upload is on; bit 3: the operator answers Yes to the RF power question. Each step
// is a header byte (bit 7: pushed into SourceBuffer instead of arriving on the line; bits
// 0-6: the number of bytes) and its bytes.
//
// Besides the sanitizers' findings, a run fails when ComRead stops consuming its input, lets
// SourceBuffer grow past its limit, or never comes to rest after the input ends; then the
// SI message handler must come to rest on what is left.

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_temp_folder.h"
#include "../tests/support/stream_progress.h"
#include "../tests/support/tinymesh_world.h"

namespace {

using testing_support::StreamStep;
using testing_support::TinyMeshWorld;

using fuzz_support::TempFolder;

// The program folders, one with the status upload on and one with it off; their settings
// files are written once, not per input.
const std::string& Folder(bool upload) {
  static const TempFolder on("tinymesh_decoder_fuzz"), off("tinymesh_decoder_fuzz");
  static const bool written = [] {
    for (const TempFolder* folder : {&on, &off}) {
      runtime::IniFile ini(folder->path + "Zeb_Duvuv.ini");
      ini.WriteString("TinyMesh", "UploadStatus", folder == &on ? "YES" : "NO");
      ini.WriteString("TinyMesh", "WebServiceURL", "http://localhost/");
    }
    return true;
  }();
  (void)written;
  return upload ? on.path : off.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::vector<StreamStep> steps = testing_support::StreamStepsOf(data, size);

  TinyMeshWorld world(Folder((mode & 0x04) != 0), /*connect=*/false);
  world.log.KeepInMemory();
  if ((mode & 0x01) != 0) world.slots.slot(0).kind = ports::kind::kTinyMesh;
  if ((mode & 0x02) != 0) world.slots.received_count = 10;
  if ((mode & 0x08) != 0) {
    for (int i = 0; i < 8; ++i) world.window.QueueDialogAnswer(ui::DialogResult::kYes);
  }
  std::string error = testing_support::CheckStreamProgress(world, steps);
  if (error.empty()) {
    // Whatever is left goes through the message handler, which must come to rest.
    world.clock.Advance(2.0);
    int handled = 0;
    for (int tick = 0; tick < 8; ++tick) handled = world.Poll();
    if (handled != 0) error = "the message handler never comes to rest";
  }
  for (auto& upload : world.uploads) upload.done("900 Error#fuzz");
  if (!error.empty()) {
    std::fprintf(stderr, "tinymesh_decoder_fuzz: %s\n", error.c_str());
    std::abort();
  }
  return 0;
}
