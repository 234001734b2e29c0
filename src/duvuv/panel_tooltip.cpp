/*
 * Builds the panel's tool tip from the registry's facts. DetailItems collects an entry's prefixed
 * facts and its socket. StationsReceivedBy scans every fact for those naming a radio as relay.
 * PanelTooltip joins both under the entry's line and status.
 */
#include "duvuv/panel_tooltip.h"

#include <algorithm>

#include <fmt/format.h>

#include "duvuv/panel_text.h"
#include "runtime/text.h"

namespace duvuv {
namespace {

constexpr char kReceivedFrom[] = "Received from ";
constexpr char kDashes[] = "----------------------------";

// Strips only one leading ", ", so ", , x" becomes ", x".
std::string WithoutLeadingComma(std::string text) {
  if (text.starts_with(", ")) text.erase(0, 2);
  return text;
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The inbound connection's entry: "Socket$" and its number in at least six digits.
std::string SocketEntryKey(long long socket) { return fmt::format("Socket${:06}", socket); }

}  // namespace

std::vector<std::string> DetailItems(const RadioRegistry& registry, const RegistryKey& key) {
  const std::string text = KeyText(key);
  std::vector<std::string> items;
  for (const char* prefix : {"$MoreInfo", "$Battery", "$ComBase"}) {
    if (auto fact = registry.Info(RegistryKey{prefix + text})) {
      std::string item = WithoutLeadingComma(*fact);
      if (!item.empty()) items.push_back(std::move(item));
    }
  }
  // The socket fact is shown as stored. Its leading integer, zero-padded by SocketEntryKey, finds
  // the inbound connection's entry; "7" looks up "Socket$000007", and that entry's name is
  // appended when it has one.
  if (auto socket = registry.Info(RegistryKey{"$Socket" + text})) {
    std::string item = kReceivedFrom + std::string("Socket ") + *socket;
    const auto entry =
        registry.seen().find(RegistryKey{SocketEntryKey(runtime::LeadingInteger(*socket))});
    if (entry != registry.seen().end() && !entry->second.name.empty())
      item += " (" + entry->second.name + ")";
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<std::int64_t> StationsReceivedBy(const RadioRegistry& registry,
                                             const std::string& name) {
  const std::string wanted = kReceivedFrom + name;
  std::vector<std::int64_t> codes;
  for (const auto& [key, value] : registry.info()) {
    const auto* text = std::get_if<std::string>(&key);
    if (text == nullptr || value != wanted) continue;
    // A code up to 1023 is its own key; a higher one follows the radio's key and a "$".
    const std::size_t dollar = text->rfind('$');
    const std::string_view digits =
        dollar == std::string::npos ? std::string_view(*text) : std::string_view(*text).substr(dollar + 1);
    if (AllDigits(digits) && digits.size() <= 9) codes.push_back(std::stoll(std::string(digits)));
  }
  // Sorting and removing duplicates lists a code kept under two keys only once.
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  return codes;
}

std::string PanelTooltip(const RadioRegistry& registry, const RegistryKey& key) {
  const auto entry = registry.seen().find(key);
  if (entry == registry.seen().end()) return {};
  std::string tip = runtime::ReplaceAll(entry->second.line, "\t", " ");
  const auto status = registry.Info(key);
  if (status && !status->empty()) tip += "\n" + WithoutLeadingComma(*status);
  for (const std::string& item : DetailItems(registry, key)) tip += "\n" + item;
  // Only radio entries, whose names start with "Duvuv ", get the relayed stations; codes 31 and 45
  // read "Received by this device: 31, 45".
  if (entry->second.name.starts_with("Duvuv ")) {
    std::string codes;
    for (std::int64_t code : StationsReceivedBy(registry, entry->second.name))
      codes += (codes.empty() ? " " : ", ") + std::to_string(code);
    tip += std::string("\n") + kDashes +
           "\nReceived by this device:" + (codes.empty() ? " none" : codes);
  }
  // Line feeds are kept so the tip keeps its lines; other control bytes from outside texts become
  // "?".
  return PrintableText(tip, /*keep_line_feeds=*/true);
}

}  // namespace duvuv
