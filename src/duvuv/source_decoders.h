#pragma once

#include <string>
#include <string_view>

#include "duvuv/microgate_decoder.h"
#include "duvuv/source_stream.h"

namespace duvuv {

// The decoders ComRead hands the source's bytes to: the radio packets go to one (the
// TinyMesh decoder), the Microgate text records to the Microgate decoder.
class SourceDecoders : public PacketDecoders {
 public:
  SourceDecoders(PacketDecoders& packets, MicrogateDecoder& microgate)
      : packets_(packets), microgate_(microgate) {}

  bool DecodeTinyMesh(std::string& work, int socket) override {
    return packets_.DecodeTinyMesh(work, socket);
  }
  std::string GatewayQuery() const override { return packets_.GatewayQuery(); }
  bool LastPacketFromNewRadio() const override { return packets_.LastPacketFromNewRadio(); }
  void MicrogateRecord(std::string_view record, int socket) override {
    microgate_.Decode(record, socket);
  }
  bool MicrogateKnown() const override { return microgate_.Known(); }

 private:
  PacketDecoders& packets_;
  MicrogateDecoder& microgate_;
};

}  // namespace duvuv
