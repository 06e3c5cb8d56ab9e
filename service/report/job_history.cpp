#include "service/report/job_history.h"

#include <glib.h>

#include <charconv>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "glib/glib_handles.h"

namespace {

// The first line of the file; a file without it is not ours, or from a
// format this service does not read, and is ignored.
constexpr std::string_view HEADER = "yt-local-service job history 1";
constexpr std::size_t FIELDS = 8;
constexpr std::size_t OLD_FIELDS = 6;
// yt-dlp's lines are bounded here so that one odd line cannot grow the file.
constexpr std::size_t MAX_LINE = 2000;

// Tabs, line ends and backslashes escaped, so that each record is one line
// of tab-separated fields whatever yt-dlp printed.
std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text.substr(0, MAX_LINE)) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<std::string> Unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::vector<std::string_view> Split(std::string_view line, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = line.find(separator);
    parts.push_back(line.substr(0, at));
    if (at == std::string_view::npos) return parts;
    line.remove_prefix(at + 1);
  }
}

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<JobRecord> ParseRecord(std::string_view line) {
  const auto fields = Split(line, '\t');
  // Files written before the warning and the tools were kept have six fields.
  if (fields.size() != FIELDS && fields.size() != OLD_FIELDS) return std::nullopt;
  JobRecord record;
  auto id = Unescaped(fields[0]);
  const auto started = ParseNumber<std::int64_t>(fields[1]);
  const auto seconds = ParseNumber<double>(fields[3]);
  const auto kind = FailureKindFromName(fields[4]);
  auto errorLine = Unescaped(fields[5]);
  if (!id || id->empty() || !started || !seconds || *seconds < 0 || !kind || !errorLine) return std::nullopt;
  if (fields[2] != "done" && fields[2] != "failed") return std::nullopt;
  record.id = std::move(*id);
  record.startedAt = *started;
  record.succeeded = fields[2] == "done";
  record.seconds = *seconds;
  record.kind = *kind;
  record.errorLine = std::move(*errorLine);
  if (fields.size() == FIELDS) {
    auto warningLine = Unescaped(fields[6]);
    auto tools = Unescaped(fields[7]);
    if (!warningLine || !tools) return std::nullopt;
    record.warningLine = std::move(*warningLine);
    record.tools = std::move(*tools);
  }
  return record;
}

std::string FormatRecord(const JobRecord& record) {
  char seconds[32];
  const auto end = std::to_chars(seconds, seconds + sizeof seconds, record.seconds).ptr;
  return Escaped(record.id) + '\t' + std::to_string(record.startedAt) + '\t' + (record.succeeded ? "done" : "failed") +
         '\t' + std::string(seconds, end) + '\t' + std::string(FailureKindName(record.kind)) + '\t' +
         Escaped(record.errorLine) + '\t' + Escaped(record.warningLine) + '\t' + Escaped(record.tools) + '\n';
}

}  // namespace

JobHistory::JobHistory(std::filesystem::path cacheDir) : file_(std::move(cacheDir) / FILE_NAME) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file_.c_str(), &contents, &length, nullptr)) return;
  GCharPtr owned(contents);
  auto lines = Split(std::string_view(contents, length), '\n');
  if (lines.empty() || lines.front() != HEADER) return;
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (auto record = ParseRecord(lines[i])) records_.push_back(std::move(*record));
  while (records_.size() > KEPT) records_.pop_front();
}

bool JobHistory::Add(JobRecord record) { return Write(file_, Append(std::move(record))); }

std::string JobHistory::Append(JobRecord record) {
  record.errorLine = record.errorLine.substr(0, MAX_LINE);
  record.warningLine = record.warningLine.substr(0, MAX_LINE);
  records_.push_back(std::move(record));
  while (records_.size() > KEPT) records_.pop_front();

  std::string text(HEADER);
  text += '\n';
  for (const auto& r : records_) text += FormatRecord(r);
  return text;
}

bool JobHistory::Write(const std::filesystem::path& file, const std::string& text) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  // g_file_set_contents writes a temporary file beside it and renames it over
  // the old one, so a reader (or a crash) sees either the old or the new file.
  return g_file_set_contents(file.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
}
