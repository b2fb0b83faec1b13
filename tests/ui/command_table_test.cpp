// The forwarding rows of the command table, read from the table itself: a
// command with the fields its row asks for sends exactly the row's orbital
// line, one field fewer sends nothing, and a field more changes nothing.
// The expected line is the pattern filled by hand, not by the formatter the
// server uses.

#include "engine/ui/command_table.h"
#include "tests/ui/ui_fixture.h"

#include <string>
#include <string_view>
#include <vector>

namespace qev {
namespace {

using testing::Lines;
using testing::UdpUi;

// The pattern with "%N%" replaced by field N, the highest first so that
// "%1%" never eats the start of "%10%".
std::wstring Filled(std::string_view pattern, const std::vector<std::wstring>& fields) {
  std::wstring line = WidenBytes(pattern);
  for (std::size_t n = fields.size(); n >= 1; --n) {
    const std::wstring placeholder = L"%" + std::to_wstring(n) + L"%";
    for (auto at = line.find(placeholder); at != std::wstring::npos;
         at = line.find(placeholder, at + fields[n - 1].size())) {
      line.replace(at, placeholder.size(), fields[n - 1]);
    }
  }
  return line;
}

// The datagram a UI sends: the name, then each field followed by ";".
std::string Datagram(std::wstring_view name, const std::vector<std::wstring>& fields) {
  std::wstring line(name);
  line += L";";
  for (const auto& field : fields) line += field + L";";
  return WideToUtf8(line);
}

// Fields that differ from each other and carry text beyond ASCII.
std::vector<std::wstring> FieldsFor(std::size_t count) {
  std::vector<std::wstring> fields;
  for (std::size_t i = 1; i <= count; ++i) fields.push_back(L"f" + std::to_wstring(i) + L"-Zo\u00eb");
  return fields;
}

class CommandTable : public testing::UiServerFixture {
 protected:
  void SetUp() override {
    Start();
    ui = std::make_unique<UdpUi>(h.io);
    AttachUdp(*ui);
  }

  // What the orbital server and the UI received for one datagram.
  Lines OrbitalLinesFor(const std::string& datagram) {
    h.ClearRecords();
    Say(*ui, datagram);
    EXPECT_EQ(ui->Take(), Lines{}) << datagram;
    return h.orbital.lines;
  }

  std::unique_ptr<UdpUi> ui;
};

TEST_F(CommandTable, EachForwardSendsItsOrbitalLineOnlyWhenItsFieldsAreThere) {
  for (const OrbitalForward& row : kOrbitalForwards) {
    const std::string name = WideToUtf8(row.command);
    ASSERT_GE(row.minFields, 1u) << name;
    std::vector<std::wstring> fields = FieldsFor(row.minFields);
    const Lines expected{Filled(row.orbitalFormat, fields)};

    EXPECT_EQ(OrbitalLinesFor(Datagram(row.command, fields)), expected) << name;

    std::vector<std::wstring> more = fields;
    more.push_back(L"extra");
    EXPECT_EQ(OrbitalLinesFor(Datagram(row.command, more)), expected) << name << " with a field more";

    fields.pop_back();
    EXPECT_EQ(OrbitalLinesFor(Datagram(row.command, fields)), Lines{}) << name << " with a field fewer";
  }
}

}  // namespace
}  // namespace qev
