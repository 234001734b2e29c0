#include "duvuv/microgate_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "duvuv/source_decoders.h"
#include "host/date.h"
#include "support/microgate_world.h"
#include "support/tcpip_source_world.h"
#include "support/temp_folder.h"

namespace {

using testing_support::MicrogateWorld;

bool Logged(const MicrogateWorld& world, const std::string& text) {
  for (const auto& entry : world.log.messages().entries())
    if (entry.text.find(text) != std::string::npos) return true;
  return false;
}

// Every record type is logged under its name, registers the device and counts as a sign of
// life of the source (the long-term watchdog starts again); only time records are punches.
TEST(MicrogateDecoder, EveryRecordIsASignOfLife) {
  struct Case {
    std::string record;
    const char* name;
    std::size_t punches;  // reaching the intake's counter (a tick is a network message)
  };
  const Case cases[] = {
      {"\x14 000000D1011125000          \r\n  ", ".Tick", 0},
      {"\x17R  000E REI2\r\n  ", ".Error", 0},
      {"\x18R 0E1239999R 10111200\r\n  ", ".Response", 0},
      {"\x12R SF  0001200345000000000031C101112250000000000\r\n  ", ".Static", 1},
      {"\x10R  SO 0001200345000000000031C101112250000000000\r\n  ", ".Punch", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempFolder folder;
    MicrogateWorld world(folder.path(), MicrogateWorld::Role::kSource, /*connect=*/false);
    world.flags.debug = true;
    world.slots.long_term_counter = 4;
    EXPECT_FALSE(world.decoder.Known());
    world.decoder.Decode(c.record, -1);
    EXPECT_EQ(world.slots.long_term_counter, 0);
    EXPECT_TRUE(world.decoder.Known());
    EXPECT_TRUE(Logged(world, std::string("Source.Microgate") + c.name + ": Msg='"));
    EXPECT_EQ(world.punches.size(), c.punches);
    EXPECT_FALSE(world.registry.Info(duvuv::RegistryKey{std::string("$SocketMicrogate")}));
  }
}

// Records that reach a TcpIp source through its connections, as the socket layer hands them
// over: split across turns and mixed with another connection's. Each connection's records
// are whole again, and the device and each station are registered with their connection.
TEST(MicrogateDecoder, RecordsThroughTheConnectionsOfATcpIpSource) {
  testing_support::TempFolder folder;
  testing_support::TcpIpSourceWorld world(folder.path());
  duvuv::PacketDecoders no_packets;
  duvuv::MicrogateDecoder decoder{
      {world.registry, world.log, world.flags, world.clock, world.slots, world.intake}};
  duvuv::SourceDecoders decoders{no_packets, decoder};
  world.decoders.forward = &decoders;
  world.clock.Set(std::floor(world.clock.Now()) + host::TimeFromHms(10, 11, 15));
  const std::string first = "\x10R  SO 0001200345000000000031C101112250000000000\r\n  ";
  const std::string second = "\x10R  SO 0001300346000000000032C101113250000000000\r\n  ";
  const std::string tick = "\x14 000000D1011135000          \r\n  ";
  world.Receive(3, first.substr(0, 30));
  world.Receive(4, tick + second);
  world.Tick();
  world.Receive(3, first.substr(30));
  ASSERT_EQ(world.punches.size(), 2u);  // the tick is no punch
  EXPECT_EQ(world.punches[0].ChipNr, 346);
  EXPECT_EQ(world.punches[0].CodeNr, 32);
  EXPECT_EQ(world.punches[1].ChipNr, 345);
  EXPECT_EQ(world.punches[1].CodeNr, 31);
  EXPECT_EQ(world.registry.Info(duvuv::RegistryKey{std::string("$Socket31")}), "3");
  EXPECT_EQ(world.registry.Info(duvuv::RegistryKey{std::string("$Socket32")}), "4");
  EXPECT_EQ(world.registry.Info(duvuv::RegistryKey{std::string("$SocketMicrogate")}), "3");
  for (const auto& entry : world.log.messages().entries())
    EXPECT_NE(entry.colour, runtime::colour::kWarning) << entry.text;
}

}  // namespace
