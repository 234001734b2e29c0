#pragma once

#include <string>
#include <vector>

#include "duvuv/microgate_decoder.h"
#include "duvuv/source_decoders.h"
#include "si_reader_rig.h"  // beside this header (the fuzz targets have no tests/ path)

// The Microgate decoder inside the real ComRead and SiHandleMessages, wired as the
// application wires it, on a source connected as a serial port whose line plays a script,
// or as a TcpIp source fed through SourceBuffer (header only: the fuzz target uses it too).
namespace testing_support {

struct MicrogateWorld : SiReaderRig {
  explicit MicrogateWorld(const std::string& folder, Role role = Role::kSource,
                          bool connect = true)
      : SiReaderRig(folder, role, connect) {
    decoders.forward = &source_decoders;
    HearStations();
  }

  // One polling tick of the source: every message waiting is handled. `socket`: the
  // connection of a TcpIp source whose bytes wait in SourceBuffer.
  int Poll(int socket = -1) { return messages.HandleWaitingMessages(0, 50, socket); }

  duvuv::PacketDecoders no_packets;  // a Microgate device sends no radio packets
  duvuv::MicrogateDecoder decoder{{registry, log, flags, clock, slots, intake}};
  duvuv::SourceDecoders source_decoders{no_packets, decoder};
};

}  // namespace testing_support
