/*
 * Checks the conversion of Office files to PDF and the search for the program that does it. Shell
 * scripts play the converter: they record their arguments, then write a PDF, fail or hang. The
 * fixture gives each test its own folder with separate places for scratch files, the profile and
 * the documents. After success, failure and timeout alike, the scratch folder must be empty again.
 * The last test runs the real LibreOffice and is skipped where none is found.
 */
#include "files/office_convert.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "support/env.hpp"
#include "support/minimal_docx.hpp"
#include "support/test_files.hpp"

namespace tolvane::files {
namespace {

namespace fs = std::filesystem;

// A stand-in converter: a shell script that records its arguments and then does `body`.
fs::path fake_program(const fs::path& dir, const std::string& name, const std::string& body) {
  // The script writes its arguments, one per line, to "<name>.args" beside itself. Each run
  // overwrites that file, so it tells of the latest run.
  const fs::path program = dir / name;
  testing::write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/" + name +
                                   ".args\"\n" + body + "\n");
  // Without the execute permission the script could not be started as a program.
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

// Writes "<outdir>/source.pdf" the way LibreOffice names its output.
const std::string kWritesPdf =
    "while [ $# -gt 0 ]; do if [ \"$1\" = --outdir ]; then out=$2; fi; last=$1; shift; done\n"
    "printf '%%PDF-1.4 from %s' \"$(basename \"$last\")\" > \"$out/source.pdf\"";

class OfficeConvert : public ::testing::Test {
 protected:
  testing::TempFolder dir{"tolvane-office-test"};
  fs::path temp() const { return dir.path() / "tmp"; }
  // Also creates the scratch folder, so it has to be called before temp_is_empty(), which throws
  // when the folder does not exist. The limit of 500 ms is meant for scripts and keeps the hanging
  // case short.
  ConversionOptions options(const fs::path& program) {
    fs::create_directories(temp());
    return {.program = program.string(),
            .temp_dir = temp(),
            .profile_dir = dir.path() / "profile",
            .time_limit = std::chrono::milliseconds{500}};
  }
  fs::path source(const std::string& name) {
    testing::write_file(dir.path() / "docs" / name, "not really a spreadsheet");
    return dir.path() / "docs" / name;
  }
  bool temp_is_empty() const { return fs::is_empty(temp()); }
};

TEST_F(OfficeConvert, ConvertsACopyNamedSourceOnAProfileOfItsOwn) {
  auto program = fake_program(dir.path(), "soffice", kWritesPdf);
  auto pdf = convert_office_to_pdf(source("Q3 Report.XLSX"), options(program));
  ASSERT_TRUE(pdf) << pdf.message();
  // The script echoes the base name of its last argument. "source.XLSX" thus shows that the
  // converter was given a copy with a fixed name, and that the extension kept its case.
  EXPECT_EQ(*pdf, "%PDF-1.4 from source.XLSX");
  const std::string args = testing::read_file(dir.path() / "soffice.args");
  // The profile argument comes first and the rest follow in this order. The text stops at
  // --outdir, so the folder passed after it is not compared.
  EXPECT_NE(args.find("-env:UserInstallation=file://" + (dir.path() / "profile").string() +
                      "\n"
                      "--headless\n--norestore\n--nologo\n--convert-to\npdf\n--outdir\n"),
            std::string::npos)
      << args;
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(OfficeConvert, FailuresGiveTheirTextsAndLeaveNoFolder) {
  struct Case {
    const char* body;
    std::string error;
  };
  // "exit 0" leaves no source.pdf behind. An exit code of zero is therefore not enough: the
  // missing output must be reported, with the system's text for a file that does not exist.
  const Case cases[] = {
      {"exit 1", "LibreOffice 转换失败（退出码 1）"},
      {"exit 0", std::make_error_code(std::errc::no_such_file_or_directory).message()},
  };
  for (const Case& c : cases) {
    auto program = fake_program(dir.path(), "soffice", c.body);
    auto pdf = convert_office_to_pdf(source("a.docx"), options(program));
    ASSERT_FALSE(pdf) << c.body;
    EXPECT_EQ(pdf.message(), c.error);
    EXPECT_TRUE(temp_is_empty()) << c.body;
  }
  // The script would succeed here, so the failure comes from the missing document.
  auto missing = convert_office_to_pdf(dir.path() / "no-such.docx",
                                       options(fake_program(dir.path(), "soffice", kWritesPdf)));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(OfficeConvert, AConverterThatOverrunsEndsWithEveryProcessItStarted) {
  // The launcher starts the real converter and both hang, as soffice and soffice.bin can.
  auto program = fake_program(dir.path(), "soffice",
                              "sleep 300 & echo $! > \"$(dirname \"$0\")/child.pid\"\nsleep 300");
  // The script starts one sleep in the background, writes that child's process id to child.pid and
  // then hangs in a second sleep. Ending the shell alone would leave the first sleep running.
  auto pdf = convert_office_to_pdf(source("slow.pptx"), options(program));
  ASSERT_FALSE(pdf);
  EXPECT_EQ(pdf.message(), kConversionTimedOutError);
  EXPECT_TRUE(temp_is_empty());
  // Killed but not yet reaped by whoever inherited it still counts as ended; a SIGKILL sent to
  // the group may take a moment to land on it.
  const std::string proc_stat =
      "/proc/" + std::to_string(std::stoi(testing::read_file(dir.path() / "child.pid"))) + "/stat";
  // Declared outside the lambda so that the last reading can be shown if the check fails.
  std::string stat;
  auto is_alive = [&] {
    stat = testing::read_file(proc_stat);
    // In /proc/<pid>/stat the state follows the name in brackets, as in "12 (sleep) Z". An empty
    // reading means that the process is gone, and Z means that it has ended but is not yet reaped.
    return !stat.empty() && stat.find(") Z") == std::string::npos;
  };
  bool alive = is_alive();
  // Waits at most 100 times 50 ms, about five seconds, before the child counts as alive.
  for (int i = 0; alive && i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    alive = is_alive();
  }
  EXPECT_FALSE(alive) << "the converter's own child outlived the time limit: " << stat;
}

TEST_F(OfficeConvert, FindsTheFirstCandidateThatQualifies) {
  const fs::path installed = fake_program(dir.path(), "installed-soffice", "exit 0");
  const fs::path probe_ok = fake_program(dir.path(), "probe-ok", "exit 0");
  const fs::path probe_fails = fake_program(dir.path(), "probe-fails", "exit 3");
  const fs::path probe_hangs = fake_program(dir.path(), "probe-hangs", "sleep 300");
  struct Case {
    std::optional<std::string> env;
    std::vector<fs::path> installed;
    std::vector<std::string> probed;
    std::optional<std::string> found;
  };
  // The search goes from the environment value to the installed paths and then to the probed
  // names, in the order given. The value is trimmed, and a blank or missing path falls through to
  // the next group. A folder does not qualify as an installed program. A probe qualifies by ending
  // with code 0 in time: probe-fails ends with 3, and probe-hangs sleeps far beyond the 300 ms
  // allowed.
  const Case cases[] = {
      {"  " + installed.string() + "\t", {}, {}, installed.string()},
      {(dir.path() / "missing").string(), {installed}, {}, installed.string()},
      {" \t ", {dir.path() / "missing"}, {probe_ok.string()}, probe_ok.string()},
      {std::nullopt, {dir.path()}, {probe_hangs.string(), probe_fails.string()}, std::nullopt},
      {std::nullopt, {}, {probe_fails.string(), probe_ok.string()}, probe_ok.string()},
      {std::nullopt, {}, {"no-such-program-here"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SofficeSearch search{.env_value = c.env,
                         .installed = c.installed,
                         .probed_names = c.probed,
                         .probe_limit = std::chrono::milliseconds{300}};
    EXPECT_EQ(find_soffice(search), c.found) << c.env.value_or("(unset)");
  }
}

// The real LibreOffice, found the way the app finds it, turns a Word document into a PDF.
TEST_F(OfficeConvert, RealLibreOfficeMakesAPdfOfADocx) {
  const SofficeSearch search = default_soffice_search();
  const auto program = find_soffice(search);
  if (!program) {
    GTEST_SKIP() << "LibreOffice is not installed (scripts/install-deps.sh installs "
                    "libreoffice-writer-nogui)";
  }
  // An environment value comes before the installed paths, so the expected place holds only when
  // none is set.
  if (!search.env_value && fs::is_regular_file("/usr/lib/libreoffice/program/soffice")) {
    EXPECT_EQ(*program, "/usr/lib/libreoffice/program/soffice") << "Debian's package is first";
  }
  const fs::path docx = dir.path() / "docs" / "Q3 Report.DOCX";
  testing::write_file(docx, testing::minimal_docx({"Quarterly report", "Second paragraph"}));
  // The this-> is needed because the new variable hides the member function of the same name even
  // in its own initializer.
  auto options = this->options(*program);
  // A real conversion takes far longer than the 500 ms meant for scripts.
  options.time_limit = std::chrono::seconds(180);
  auto pdf = convert_office_to_pdf(docx, options);
  ASSERT_TRUE(pdf) << pdf.message();
  EXPECT_TRUE(pdf->starts_with("%PDF-")) << pdf->substr(0, 16);
  // %%EOF is the marker that ends a PDF, so its presence speaks for output that was not cut short.
  EXPECT_NE(pdf->find("%%EOF"), std::string::npos);
  EXPECT_TRUE(temp_is_empty());
}

}  // namespace
}  // namespace tolvane::files
