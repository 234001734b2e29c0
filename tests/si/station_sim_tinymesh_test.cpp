// The station simulator's TinyMesh gateway: the packets it builds and its answers to the
// program's packets, as bytes.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "runtime/hex.h"
#include "si/si_codec.h"
#include "si/si_frame.h"

// The simulator is a program of its own; its gateway part is compiled in here (its station
// part comes with station_sim_test.cpp).
#include "../../tools/station_sim/tinymesh.cpp"

namespace {

using station_sim::Gateway;
using station_sim::GatewayRequest;
using station_sim::Radio;

std::string Hex(std::string_view bytes) {
  return runtime::HexDump(bytes, false);
}

std::string Image(std::string_view hex) {
  return runtime::ParseHexImage(hex);
}

int At(std::string_view bytes, std::size_t position) {
  return static_cast<unsigned char>(bytes.at(position));
}

Radio MakeRadio(std::string_view text) {
  std::string error;
  auto radio = station_sim::ParseRadio(text, error);
  EXPECT_TRUE(radio) << error;
  return radio.value_or(Radio{});
}

// What the program works out from the battery bytes 29-30 of an event: volts × 100.
int ProgramBatteryHundredths(std::string_view event) {
  int reading = At(event, 29) * 256 + At(event, 30);
  return reading * 840 / 2047 % 800;
}

TEST(TinyMeshSimPackets, SerialDataCarriesTheFrameBehindTheRadiosHeader) {
  Radio radio = MakeRadio("75.4.1.23:rssi=80:hops=3:latency=1050");
  std::string frame = Image("FF02D30D801F0007A121009F7DCA420001B92103");
  std::string first = station_sim::SerialDataPacket("QVRT", radio, frame);
  std::string second = station_sim::SerialDataPacket("QVRT", radio, frame);
  EXPECT_EQ(Hex(first),
            Hex(Image("26"        // length: 18 + 20
                      "51565254"  // system ID "QVRT"
                      "4B040117"  // origin 75.4.1.23
                      "50"        // RSSI 80 (-40 dBm)
                      "03 03"     // network level, hop count
                      "0000"      // packet counter
                      "0069"      // latency 105 × 10 ms
                      "10 00") +  // serial data
                frame));
  EXPECT_EQ(si::ReadBigEndian(second, 12, 2), 1u) << "the packet counter counts up";

  // The gateway speaks with RSSI 0, hop count 0 and no latency, whatever it was given.
  Radio gateway = MakeRadio("75.4.0.1:rssi=90:hops=2:latency=500");
  gateway.gateway = true;
  EXPECT_EQ(Hex(station_sim::PacketHeader("ABCD", gateway, 0x02, 0x09, 17)),
            Hex(Image("23 41424344 4B040001 00 00 00 0000 0000 02 09")));
}

TEST(TinyMeshSimPackets, EventsCarryKindReasonNextHopTemperatureAndBattery) {
  Radio radio = MakeRadio("75.4.1.24:hops=2:temp=-5:supply=3.3:battery=3.7:next=75.4.1.23");
  std::string status = station_sim::EventPacket("QVRT", radio, station_sim::kTmStatus, 2);
  ASSERT_EQ(status.size(), 35u);
  EXPECT_EQ(At(status, 0), 35);
  EXPECT_EQ(At(status, 16), 0x02);
  EXPECT_EQ(At(status, 17), 0x09);
  EXPECT_EQ(At(status, 18), 2);                         // node kind
  EXPECT_EQ(At(status, 19), 0);                         // no reset reason
  EXPECT_EQ(Hex(status.substr(20, 4)), "4B 04 01 17");  // next hop
  EXPECT_EQ(At(status, 24), 123);                       // -5 °C + 128
  EXPECT_EQ(At(status, 25), 110);                       // 3.3 V in 30 mV
  EXPECT_EQ(Hex(status.substr(31, 4)), "02 01 01 07");  // HW2.01, FW1.07

  std::string reset = station_sim::EventPacket("QVRT", radio, station_sim::kTmReset, 5);
  EXPECT_EQ(At(reset, 17), 0x08);
  EXPECT_EQ(At(reset, 18), 0);
  EXPECT_EQ(At(reset, 19), 5);

  // The battery volts come back out of the reading as the program computes them; a radio
  // without a divider sends reading 0 (the program then falls back on the supply byte).
  struct Case {
    const char* battery;
    int hundredths;
  } cases[] = {{"3.7", 370}, {"3.9", 390}, {"4.2", 420}, {"2.51", 251}, {"0", 0}, {"none", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.battery);
    Radio r = MakeRadio(std::string("75.4.1.25:battery=") + c.battery);
    std::string event = station_sim::EventPacket("QVRT", r, station_sim::kTmCommandSucceeded);
    EXPECT_EQ(ProgramBatteryHundredths(event), c.hundredths);
  }
}

TEST(TinyMeshSimPackets, ConfigurationMemoryHoldsEveryAddressAndTheModel) {
  Radio radio = MakeRadio("75.4.1.23");
  std::string packet = station_sim::ConfigMemoryPacket("QVRT", radio);
  ASSERT_EQ(packet.size(), 138u);
  EXPECT_EQ(At(packet, 0), 138);
  EXPECT_EQ(At(packet, 16), 0x02);
  EXPECT_EQ(At(packet, 17), 0x21);
  EXPECT_EQ(packet.substr(18), radio.memory);
  // Address a at offset 18 + a; the module description at 60-80, 00-padded.
  EXPECT_EQ(packet.substr(18 + 60, 21), std::string("RC1701HP-TM,FW1.07\0\0\0", 21));

  // The default memory of a radio and of the gateway is what the program's own network wants,
  // so that only a memory changed on purpose is corrected.
  struct Want {
    int address, radio, gateway;
  } wants[] = {{0, 8, 8},   {1, 5, 5},      {3, 0, 0},      {6, 4, 3},  {7, 1, 1},
               {8, 10, 10}, {11, 255, 255}, {12, 100, 100}, {17, 2, 2}, {85, 6, 6},
               {91, 0, 0},  {98, 18, 18},   {106, 5, 5},    {107, 3, 3}};
  std::string radio_memory = station_sim::DefaultTinyMeshMemory(false);
  std::string gateway_memory = station_sim::DefaultTinyMeshMemory(true);
  for (const Want& w : wants) {
    SCOPED_TRACE(w.address);
    EXPECT_EQ(At(radio_memory, w.address), w.radio);
    EXPECT_EQ(At(gateway_memory, w.address), w.gateway);
  }

  station_sim::SetTinyMeshModel(radio_memory, "RC1780HP-TM,A-LONG-DESCRIPTION-CUT-HERE");
  EXPECT_EQ(radio_memory.substr(60, 21), "RC1780HP-TM,A-LONG-DE");
  EXPECT_EQ(At(radio_memory, 81), 0) << "the description stays in its 21 bytes";
}

TEST(TinyMeshSimPackets, SrrPingRecordNamesTheModuleCounterAndBattery) {
  Radio radio = MakeRadio("75.4.1.23:battery=3.96");
  auto frame = station_sim::SrrPingFrame(radio, 31, 1200, 2);
  ASSERT_TRUE(frame);
  // STX A7 LEN, 16 parameter bytes, CRC, ETX; the CRC is right although the program does not
  // check it for this record.
  ASSERT_EQ(frame->size(), 22u);
  EXPECT_EQ(At(*frame, 2), 16);
  EXPECT_EQ(si::ReadBigEndian(*frame, 19, 2), si::Crc(frame->substr(1, 18)));
  // The handed-on record: byte 0 the instruction, then the parameters.
  std::string record = frame->substr(1, 1) + frame->substr(3, 16);
  EXPECT_EQ(At(record, 0), 0xA7);
  EXPECT_EQ(At(record, 3), 2);                          // version
  EXPECT_EQ(At(record, 5) * 100 + At(record, 4), 213);  // firmware 2.13
  EXPECT_EQ(At(record, 6), 41);                         // module 4, 1: ID 75.4.1.x
  EXPECT_EQ(At(record, 7), 23);
  EXPECT_EQ(At(record, 8) + 256 * At(record, 9), 1200);  // counter, low byte first
  EXPECT_EQ((At(record, 14) + 256 * At(record, 15)) * 625 / 4095, 396);

  // Only IDs whose second and third bytes make a module number can be written.
  for (const char* id : {"75.26.0.1", "75.4.10.1"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(station_sim::SrrPingFrame(MakeRadio(id), 31, 1, 2));
  }
}

TEST(TinyMeshSimRadios, OptionsParseAndBadOnesAreRefused) {
  std::string error;
  auto radios = station_sim::ParseRadioList(
      "75.4.1.23,75.4.1.24:rssi=170:hops=4:latency=2500:battery=none:code=44", error);
  ASSERT_TRUE(radios) << error;
  ASSERT_EQ(radios->size(), 2u);
  EXPECT_EQ(station_sim::RadioIdText((*radios)[1].id), "75.4.1.24");
  EXPECT_EQ((*radios)[1].rssi, 170);
  EXPECT_EQ((*radios)[1].hops, 4);
  EXPECT_EQ((*radios)[1].latency_ms, 2500);
  EXPECT_LT((*radios)[1].battery, 0);
  EXPECT_EQ((*radios)[1].code, 44);

  for (const char* bad : {"75.4.1", "75.4.1.256", "75.4.1.23:hops=0", "75.4.1.23:hops=21",
                          "75.4.1.23:rssi=256", "75.4.1.23:battery=8", "75.4.1.23:colour=red",
                          "75.4.1.23:rssi", "75.4.1.23,75.4.1.23", "75.4.1.23,", ""}) {
    SCOPED_TRACE(bad);
    error.clear();
    EXPECT_FALSE(station_sim::ParseRadioList(bad, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(TinyMeshSimRequests, PacketsAreTakenWholeAcrossReads) {
  std::string pending = Image("0A00000000000313 0000 0A000000000003110000 28 4B04011803");
  auto requests = station_sim::TakeGatewayRequests(pending);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].kind, GatewayRequest::Kind::kCommand);
  EXPECT_EQ(requests[0].command, 0x13);
  EXPECT_EQ(requests[1].command, 0x11);
  EXPECT_EQ(Hex(pending), "28 4B 04 01 18 03") << "an unfinished packet waits";

  pending += Image("0303 0300 0604 0810") + std::string(26, '\0');
  requests = station_sim::TakeGatewayRequests(pending);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, GatewayRequest::Kind::kConfig);
  EXPECT_EQ(Hex(requests[0].destination), "4B 04 01 18");
  EXPECT_EQ(station_sim::DescribePairs(requests[0].pairs), "(3,0) (6,4) (8,16)");
  EXPECT_TRUE(pending.empty());

  // Serial data for a radio, then bytes that begin no packet (an unwrapped SI frame).
  pending = Image("10 4B040117 0011 FF0283020035 1234 03  FF0283020035123403");
  requests = station_sim::TakeGatewayRequests(pending);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].kind, GatewayRequest::Kind::kSerialData);
  EXPECT_EQ(Hex(requests[0].payload), "FF 02 83 02 00 35 12 34 03");
  EXPECT_EQ(requests[1].kind, GatewayRequest::Kind::kJunk);
  EXPECT_TRUE(pending.empty()) << "junk does not block the line";
}

struct TinyMeshSimGateway : ::testing::Test {
  Gateway MakeGateway() {
    Radio gateway = MakeRadio("75.4.0.1");
    std::vector<Radio> radios{MakeRadio("75.4.1.23:code=41"), MakeRadio("75.4.1.24:hops=2")};
    station_sim::StationConfig station;
    station.code = 31;
    return Gateway("QVRT", gateway, radios, station, false);
  }
  std::vector<Gateway::Packet> Send(Gateway& gateway, std::string_view hex) {
    std::string pending = Image(hex);
    std::vector<Gateway::Packet> packets;
    for (const GatewayRequest& request : station_sim::TakeGatewayRequests(pending)) {
      for (auto& packet : gateway.Answer(request, notes)) packets.push_back(std::move(packet));
    }
    return packets;
  }
  std::vector<std::string> notes;
};

TEST_F(TinyMeshSimGateway, QueryAndConfigurationCommandsAreAnsweredByTheAddressedNode) {
  Gateway gateway = MakeGateway();
  auto answers = Send(gateway, "0A000000000003130000 0A000000000003110000 0A4B04011800 03130000");
  ASSERT_EQ(answers.size(), 3u);
  // The gateway's status event and configuration memory: origin 75.4.0.1, hop 0, RSSI 0.
  EXPECT_EQ(Hex(answers[0].bytes.substr(5, 7)), "4B 04 00 01 00 00 00");
  EXPECT_EQ(Hex(answers[0].bytes.substr(16, 2)), "02 09");
  EXPECT_EQ(answers[1].bytes.size(), 138u);
  EXPECT_EQ(At(answers[1].bytes, 17), 0x21);
  EXPECT_EQ(At(answers[1].bytes, 18 + 6), 3) << "the gateway's node type";
  // The query to a radio is answered by that radio.
  EXPECT_EQ(Hex(answers[2].bytes.substr(5, 4)), "4B 04 01 18");
  EXPECT_EQ(At(answers[2].bytes, 11), 2);

  // A configuration packet changes the addressed memory, as the next 0x11 shows.
  Send(gateway, "28 00000000 030303 0001 0507 0000" + std::string(52, '0'));
  answers = Send(gateway, "0A000000000003110000");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(At(answers[0].bytes, 18 + 5), 7);
  EXPECT_EQ(At(answers[0].bytes, 18 + 0), 1) << "the 00 00 padding is no pair";

  // A node not in the mesh gets nothing, and the log says so.
  notes.clear();
  EXPECT_TRUE(Send(gateway, "0A4B04016300 03130000").empty());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("75.4.1.99, which is not in the mesh"), std::string::npos) << notes[0];
}

TEST_F(TinyMeshSimGateway, SerialDataReachesTheStationBehindTheRadioAndItsAnswerComesBackWrapped) {
  Gateway gateway = MakeGateway();
  // The program's ping to 75.4.1.23 (WAKEUP and a system-value read of 0x35 bytes).
  std::string read = si::FrameMessage(Image("8300 35"));
  std::string packet =
      std::string(1, static_cast<char>(read.size() + 8)) + Image("4B040117 0011") + "\xFF" + read;
  auto answers = Send(gateway, Hex(packet));
  ASSERT_EQ(answers.size(), 1u);
  const std::string& answer = answers[0].bytes;
  EXPECT_EQ(Hex(answer.substr(5, 4)), "4B 04 01 17");
  EXPECT_EQ(At(answer, 16), 0x10);
  EXPECT_EQ(At(answer, 0), answer.size());
  // STX 83 LEN CN1 CN0: the code of the station behind that radio.
  EXPECT_EQ(Hex(answer.substr(18, 5)), "02 83 38 00 29");

  // To every radio (FF FF FF FF): each station answers from its own radio.
  packet[1] = packet[2] = packet[3] = packet[4] = '\xFF';
  answers = Send(gateway, Hex(packet));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(Hex(answers[1].bytes.substr(5, 4)), "4B 04 01 18");
  EXPECT_EQ(At(answers[1].bytes, 22), 31);
}

// The gateway's configuration mode as the program meets it: command 0x05 and its prompt, "r"
// with the calibration reply, "HW" and "M" blocks up to FF, "X"; bytes in pieces as a line
// delivers them.
TEST_F(TinyMeshSimGateway, ConfigurationModeCalibrationMemoryAndOutputMode) {
  Gateway gateway = MakeGateway();
  auto receive = [&](std::string bytes, std::string& pending) {
    pending += bytes;
    return gateway.Receive(pending, notes);
  };
  std::string pending;
  auto out = receive(Image("0A000000000003050000"), pending);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, ">");
  EXPECT_TRUE(gateway.config_mode());

  out = receive("r", pending);
  ASSERT_EQ(out.size(), 1u);
  const std::string& reply = out[0].bytes;
  // With the prompt before it, the program reads ">", the calibration byte, ..., ">".
  ASSERT_EQ(reply.size(), station_sim::kTmCalibrationReplySize);
  EXPECT_GE(1 + reply.size(), 140u) << "the program awaits 140 bytes";
  EXPECT_EQ(reply.back(), '>');
  EXPECT_EQ(At(reply, 0), 0x80);

  // "HW" and its block in two pieces: nothing until the FF; the calibration byte may be FF.
  EXPECT_TRUE(receive("HW", pending).empty());
  EXPECT_TRUE(receive(Image("FF 00"), pending).empty());
  out = receive(Image("FF"), pending);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, ">");
  EXPECT_EQ(gateway.calibration(), 0xFF);
  receive("HW" + Image("86 00 FF"), pending);
  EXPECT_EQ(gateway.calibration(), 0x86);

  // "X" leaves; the next 0x11 shows the calibration in the memory.
  EXPECT_TRUE(receive("X", pending).empty());
  EXPECT_FALSE(gateway.config_mode());
  out = receive(Image("0A000000000003110000"), pending);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(At(out[0].bytes, 18 + station_sim::kTmCalibrationAddress), 0x86);

  // The configuration packet (3, 1) makes it transparent: serial bytes go to the radios and
  // their answers come back as plain frames.
  receive(Image("28 00000000 030303 0301") + std::string(30, '\0'), pending);
  EXPECT_TRUE(gateway.transparent());
  out = receive(si::FrameMessage(Image("8300 35")), pending);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(Hex(out[0].bytes.substr(0, 5)), "02 83 38 00 29");
  // A command packet is no command in transparent mode: it goes to the radios as well.
  out = receive(Image("0A000000000003050000"), pending);
  EXPECT_FALSE(gateway.config_mode());

  // The CONFIG pin, then "M" with (3, 0) and a value FF: packet mode again.
  out = gateway.EnterConfigMode("CONFIG pin", notes);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(receive("M" + Image("03 00 0B"), pending).empty());
  EXPECT_EQ(receive(Image("FF FF"), pending).size(), 1u);
  EXPECT_FALSE(gateway.transparent());
  EXPECT_TRUE(pending.empty());
  // Junk in configuration mode is dropped byte by byte, each with a note.
  notes.clear();
  receive("Hq", pending);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_NE(notes[0].find("not a configuration command"), std::string::npos) << notes[0];
  receive("X", pending);
  EXPECT_FALSE(gateway.config_mode());

  // A gateway without its prompt: configuration mode all the same, nothing shown.
  gateway.set_no_prompt(true);
  EXPECT_TRUE(receive(Image("0A000000000003050000"), pending).empty());
  EXPECT_TRUE(gateway.config_mode());
}

TEST(TinyMeshSimDamage, CutLosesTheLastBytes) {
  std::string packet = Image("26 51565254 4B040117 50 01 01 0000 0014 1000 FF02D30D801F");
  auto chunks = station_sim::DamageFrame(packet, {station_sim::DamageKind::kCut, 3}, 0);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].bytes, packet.substr(0, packet.size() - 3));
  EXPECT_EQ(station_sim::ParseDamage("cut4")->count, 4);
  EXPECT_FALSE(station_sim::ParseDamage("cut33"));
}

}  // namespace
