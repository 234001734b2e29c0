#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "duvuv/source_stream.h"
#include "duvuv/tinymesh_packet.h"

namespace runtime {
class Settings;
}
namespace si {
class SerialLine;
class SiMessages;
}  // namespace si
namespace ui {
class Window;
}

namespace duvuv {

class RadioRegistry;

// The TinyMesh decoder inside ComRead: it takes the packets of a radio gateway in packet mode
// out of the source's bytes, keeps the radio registry current, logs the radios' lines, checks
// and corrects the configuration of the program's own radios, reports radio status to the web
// service, and sends the gateway's command packets.
class TinyMeshDecoder : public PacketDecoders {
 public:
  // Starts the status upload: a GET of `url`; `done` gets the HTTP result text.
  using Upload = std::function<void(const std::string& url, bool refresh, bool async,
                                    std::function<void(const std::string& result)> done)>;
  struct Services {
    RadioRegistry& registry;
    runtime::Log& log;
    const runtime::RunFlags& flags;
    host::Clock& clock;
    runtime::Settings& settings;
    ports::SlotTable& slots;
    ports::Connection& connection;
    si::SerialLine& line;
    si::SiMessages& messages;
    ui::Window& window;
    Upload upload;
  };
  // The services may refer to objects not constructed yet: none is used here.
  explicit TinyMeshDecoder(Services services);

  // PacketDecoders
  bool DecodeTinyMesh(std::string& work, int socket) override;
  std::string GatewayQuery() const override { return query_; }
  bool LastPacketFromNewRadio() const override { return last_new_; }

  // SendTinyMeshConfig: the configuration packet with (address, value) pairs to a radio.
  void SendTinyMeshConfig(std::string_view radio_id, std::string_view pairs);
  // Asks the gateway for its configuration memory (command 0x11); it answers with it.
  // `socket`: the connection of a TcpIp source it goes through (-1: all).
  void SendGatewayCommand(int socket = -1);
  // The minute tick: a gateway not heard for more than a minute on a TinyMesh source is
  // pinged with command 0x11.
  void CheckGatewayHeartbeat();

 private:
  enum class Outcome { kNone, kConsumed, kPayload, kWaiting };
  Outcome DecodeOne(std::string& work, int socket);
  bool UartLoop(std::string& work);
  // The station code rule of a serial-data packet (it may rewrite the packet's SI frame).
  void SerialData(std::string& packet, const std::string& key, const std::string& name);
  std::string Event(const std::string& packet, const tinymesh::Header& header,
                    const std::string& key, const std::string& name, bool first_seen,
                    bool& tail);
  void CheckConfiguration(const std::string& packet, const tinymesh::Header& header,
                          const std::string& name);
  void UploadStatus(const tinymesh::Header& header, const std::string& key,
                    const std::string& name, const std::string& text, bool first_seen);
  void FirstSeen(const tinymesh::Header& header);
  bool Tcpip() const;
  bool OfKnownNetwork(std::string_view start) const;
  int Received() const;

  Services s_;
  // The query as sent on connect, and as last sent: its destination becomes a radio's when
  // it is re-sent to one.
  const std::string connect_query_;
  std::string query_;
  bool last_new_ = false;
  // A packet that waits in SourceBuffer for its rest, and since when (seconds).
  std::string waiting_;
  double waiting_since_ = 0;
  // The connections of a TcpIp source whose last bytes were TinyMesh packets.
  std::set<int> packet_sockets_;
  // The system IDs of the networks whose packets came through a TcpIp source.
  std::set<std::string> networks_;
};

}  // namespace duvuv
