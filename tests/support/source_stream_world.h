#pragma once

#include "support/stream_rig.h"
#include "support/temp_folder.h"

namespace testing_support {

struct TempFolderHolder {
  TempFolder folder;
};

// ComRead on a stream rig whose files live in a fresh temporary folder.
struct SourceStreamWorld : TempFolderHolder, StreamRig {
  explicit SourceStreamWorld(Role role = Role::kSource) : StreamRig(folder.path(), role) {}
};

}  // namespace testing_support
