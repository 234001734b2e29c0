/*
 * Draws the registry's radios as text trees by next hop. Radios collects each radio entry with its
 * ID text, the next hop from its "$MoreInfo" fact and whether its status is "Gateway". MapWriter
 * writes the trees and records each key it places, so no radio is written twice. NetworkMapText
 * offers every radio to Tree in three passes over the same list: gateways, then radios whose next
 * hop is no other radio, then the rest.
 */
#include "duvuv/network_map.h"

#include <algorithm>
#include <set>
#include <vector>

#include "duvuv/panel_text.h"
#include "duvuv/radio_key.h"
#include "runtime/text.h"
#include "si/duvuv_id.h"

namespace duvuv {
namespace {

// The root's children are level 1, so at most 20 levels stand under a root.
constexpr int kMaxLevels = 20;
constexpr char kGatewayStatus[] = "Gateway";

struct Radio {
  std::string key;
  std::string id_text;   // "#4123"
  std::string next_hop;  // the ID text its "$MoreInfo" names, "" when none
  bool gateway = false;
};

// Takes the text between "NextHop=" and the next comma, or to the end when no comma follows, since
// npos minus the start still reaches past the end; "a,NextHop=#4100,b" gives "#4100".
std::string NextHopOf(const RadioRegistry& registry, const std::string& key) {
  const auto more = registry.Info(RegistryKey{"$MoreInfo" + key});
  if (!more) return {};
  constexpr std::string_view kMark = "NextHop=";
  const std::size_t at = more->find(kMark);
  if (at == std::string::npos) return {};
  const std::size_t from = at + kMark.size();
  return more->substr(from, more->find(',', from) - from);
}

// Only string keys that RadioIdFromKey accepts count as radios; station codes and other text
// entries are skipped.
std::vector<Radio> Radios(const RadioRegistry& registry) {
  std::vector<Radio> radios;
  for (const auto& [key, entry] : registry.seen()) {
    const auto* text = std::get_if<std::string>(&key);
    if (text == nullptr) continue;
    const auto id = RadioIdFromKey(*text);
    if (!id) continue;
    const auto status = registry.Info(key);
    radios.push_back({*text, si::FormatDuvuvId(*id), NextHopOf(registry, *text),
                      status && *status == kGatewayStatus});
  }
  return radios;
}

class MapWriter {
 public:
  MapWriter(const RadioRegistry& registry, const std::vector<Radio>& radios)
      : registry_(registry), radios_(radios) {}

  // A root that is already placed, as a child or as an earlier root, is skipped, so NetworkMapText
  // can offer every radio in each pass.
  void Tree(const Radio& root) {
    if (!placed_.insert(root.key).second) return;
    Line(root, "");
    Children(root, "", 1);
  }
  const std::set<std::string>& placed() const { return placed_; }
  std::string text() const { return text_; }

 private:
  void Children(const Radio& parent, const std::string& indent, int level) {
    // Gateways never stand as children, so each one heads its own tree even when its facts name a
    // next hop.
    std::vector<const Radio*> children;
    for (const Radio& radio : radios_) {
      if (!radio.gateway && radio.next_hop == parent.id_text && !placed_.contains(radio.key))
        children.push_back(&radio);
    }
    // A loop of next hops, or one too deep, ends here; the radios left over follow later.
    if (level > kMaxLevels) return;
    // Children are marked before their branches are written, so no later call lists them again.
    // Past the depth cut the children found stay unmarked, and NetworkMapText's later passes pick
    // them up.
    for (const Radio* child : children) placed_.insert(child->key);
    for (std::size_t i = 0; i < children.size(); ++i) {
      const bool last = i + 1 == children.size();
      Line(*children[i], indent + "+- ");
      Children(*children[i], indent + (last ? "    " : " |  "), level + 1);
    }
  }

  void Line(const Radio& radio, const std::string& prefix) {
    const RegistryKey key{radio.key};
    // Each Radio's key was taken from seen() of this same registry in the same NetworkMapText
    // call, so at finds it.
    std::string line = prefix + runtime::ReplaceAll(registry_.seen().at(key).line, "\t", " ");
    if (auto battery = registry_.Info(RegistryKey{"$Battery" + radio.key})) line += *battery;
    const auto status = registry_.Info(key);
    if (radio.gateway) {
      line += ", Gateway";
    } else if (status) {
      const std::size_t at = status->find("Hops=");
      if (at != std::string::npos) line += ", " + status->substr(at, status->find(',', at) - at);
    }
    text_ += (text_.empty() ? "" : "\n") + line;
  }

  const RadioRegistry& registry_;
  const std::vector<Radio>& radios_;
  std::set<std::string> placed_;
  std::string text_;
};

}  // namespace

std::string NetworkMapText(const RadioRegistry& registry) {
  const std::vector<Radio> radios = Radios(registry);
  MapWriter writer(registry, radios);
  for (const Radio& radio : radios)
    if (radio.gateway) writer.Tree(radio);
  // Radios whose next hop is not known (or not heard): each heads a tree of its own.
  for (const Radio& radio : radios) {
    // A radio that names itself as next hop does not count as having a known hop, so it heads a
    // tree here.
    const bool hop_known = std::any_of(radios.begin(), radios.end(), [&](const Radio& other) {
      return other.id_text == radio.next_hop && other.key != radio.key;
    });
    if (!hop_known) writer.Tree(radio);
  }
  // What is left stands in a loop of next hops.
  for (const Radio& radio : radios) writer.Tree(radio);
  return PrintableText(writer.text(), /*keep_line_feeds=*/true);
}

std::string GatewayIdText(const RadioRegistry& registry) {
  for (const Radio& radio : Radios(registry))
    if (radio.gateway) return radio.id_text;
  return {};
}

}  // namespace duvuv
