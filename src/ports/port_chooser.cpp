#include "ports/port_chooser.h"

#include "ports/port_kind.h"
#include "runtime/text.h"

namespace ports {
namespace {

bool BeginsWithKindName(const std::string& text, std::string_view name) {
  return text.size() > name.size() && text[name.size()] == ':' &&
         runtime::EqualsNoCase(std::string_view(text).substr(0, name.size()), name);
}

// A text that names no kind before its ":" names a serial port.
bool NamesSerialPort(const std::string& text) {
  if (runtime::TrimControl(text).empty()) return false;
  for (std::int32_t code = 1; code < kind::kCount; ++code) {
    const KindInfo& info = KindInfoOf(code);
    if (!info.name.empty() && !info.serial && BeginsWithKindName(text, info.name)) return false;
  }
  return true;
}

}  // namespace

std::string_view EntryPortName(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  if (text.empty()) return text;
  std::size_t end = text.front() == '/' ? text.find(": ") : text.find(':');
  return end == std::string_view::npos ? text : text.substr(0, end);
}

ui::ChooserList BuildChooserList(int slot, const std::vector<SerialPortEntry>& ports,
                                 const std::string& remembered,
                                 const std::function<bool(std::int32_t)>& kind_offered) {
  ui::ChooserList list;
  bool remembered_placed = !NamesSerialPort(remembered);
  for (const SerialPortEntry& port : ports) {
    std::string text = port.Text();
    if (!remembered_placed && PortNameLess(EntryPortName(remembered), port.port)) {
      list.selected = static_cast<int>(list.entries.size());
      list.entries.push_back(remembered);
      remembered_placed = true;
    }
    if (text == remembered) {
      list.selected = static_cast<int>(list.entries.size());
      remembered_placed = true;
    }
    list.entries.push_back(std::move(text));
  }
  if (!remembered_placed) {
    list.selected = static_cast<int>(list.entries.size());
    list.entries.push_back(remembered);
  }

  const bool source = slot == 0;
  for (std::int32_t code = 1; code < kind::kCount; ++code) {
    const KindInfo& info = KindInfoOf(code);
    const std::string_view label = source ? info.source_label : info.target_label;
    if (info.serial || label.empty() || !kind_offered(code)) continue;
    if (BeginsWithKindName(remembered, info.name)) {
      list.selected = static_cast<int>(list.entries.size());
      list.entries.push_back(remembered);
    } else {
      list.entries.emplace_back(label);
    }
  }
  return list;
}

std::string PortListText(const std::vector<SerialPortEntry>& ports) {
  std::string text;
  for (const SerialPortEntry& port : ports) text += (text.empty() ? "" : "; ") + port.Text();
  return text;
}

}  // namespace ports
