#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace si {

// What the SI message handler tells and asks the registry of stations and radios heard
// (the panel of stations and radios).
class StationDirectory {
 public:
  virtual ~StationDirectory() = default;
  // How many stations and radios have been heard (the keys of DuvuvSeen).
  virtual int SeenCount() const = 0;
  // Whether the registry holds an information entry ("Microgate", "$Battery31", …).
  virtual bool HasInfo(std::string_view key) const = 0;
  virtual void SetInfo(const std::string& key, const std::string& value) = 0;
  // A station answered a SetMode request with its master/slave byte.
  virtual void SetModeAnswer(std::int32_t code_nr, unsigned char ms) = 0;
  // A station identified itself: its code, mode, name and the text of its system data.
  virtual void StationIdentified(std::int32_t code_nr, std::int32_t mode, const std::string& name,
                                 const std::string& text) = 0;
  // An SRR ping record (0xA7, the whole message) came from a radio of the own network
  // (`socket`: the connection it came through, or -1).
  virtual void PingRecord(std::string_view record, int socket) {}
};

}  // namespace si
