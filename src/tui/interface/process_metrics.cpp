/*
 * Turns the kernel's per-process stat text into periodic usage events for one process. A reading
 * goes from the file through parse_stat into a StatLine; ProcessSampler compares it with the
 * previous reading for the processor percentage and adds the descendants' ticks for the cumulative
 * seconds. collector_thread drives this: it builds the sampler, which takes the baseline, then
 * pauses, samples and pushes in turn. The sampler's baseline has no lock, so one sampler belongs
 * to one thread; the stop flag is what other threads share with the loop.
 */
#include "tui/interface/process_metrics.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <charconv>
#include <map>
#include <thread>
#include <vector>

#include "output/debug_log.hpp"
#include "text/rfc3339.hpp"
#include "text/text_file.hpp"

namespace vantrel::tui::process_metrics {

namespace {

constexpr std::string_view tag = "PROCESS_METRICS";

// The fields of /proc/<pid>/stat this sampler uses.
struct StatLine {
  // The time fields below are counted in clock ticks and the resident size in pages; sample()
  // converts both.
  char state = '?';
  std::uint32_t parent = 0;
  std::uint64_t utime = 0;
  std::uint64_t stime = 0;
  std::uint64_t cutime = 0;
  std::uint64_t cstime = 0;
  std::uint64_t start_time = 0;
  std::uint64_t rss_pages = 0;
};

template <typename N>
bool parse_number(std::string_view text, N& value) {
  if (!text.empty() && text.front() == '-') return false;  // never negative for these fields
  // The whole text must be consumed, so "12ab" is refused, and so are an empty text and a value
  // too large for N. descendant_ticks relies on this to tell process directories from the other
  // names in /proc.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

// The name in parentheses may hold spaces and ")", so the fields begin after the last ")".
std::optional<StatLine> parse_stat(std::string_view text) {
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> fields;  // fields[0] is field 3 (the state)
  std::string_view rest = text.substr(close + 1);
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }
  // 22 entries cover fields 3 to 24, and 24 is the highest one read below, so every lookup stays
  // inside the vector.
  if (fields.size() < 22 || fields[0].size() != 1) return std::nullopt;
  StatLine line;
  line.state = fields[0][0];
  // Takes the kernel's 1-based field number: field(4) is fields[1] and field(24) is fields[21].
  const auto field = [&fields](std::size_t number) { return fields[number - 3]; };
  // cutime and cstime are signed in the kernel's text but never negative in practice.
  if (!parse_number(field(4), line.parent) || !parse_number(field(14), line.utime) ||
      !parse_number(field(15), line.stime) || !parse_number(field(16), line.cutime) ||
      !parse_number(field(17), line.cstime) || !parse_number(field(22), line.start_time) ||
      !parse_number(field(24), line.rss_pages)) {
    // One unreadable figure drops the whole line, so a StatLine that is returned has all its
    // fields filled.
    return std::nullopt;
  }
  return line;
}

// A missing file, an oversized one and a malformed line all give nullopt, so to the callers each
// of them looks like a process that is not there.
std::optional<StatLine> read_stat(const std::filesystem::path& proc_root, std::uint32_t pid) {
  // An entry that vanishes between listing and reading is simply not read.
  const text::FileRead read =
      text::read_regular_file(proc_root / std::to_string(pid) / "stat", text::FileReadRules{.max_bytes = 64 * 1024});
  if (!read.content) return std::nullopt;
  return parse_stat(*read.content);
}

// A zombie keeps its /proc entry until its parent waits for it, so a readable stat file alone does
// not show that the process still runs.
bool is_gone(const StatLine& line) {
  return line.state == 'Z' || line.state == 'X' || line.state == 'x';
}

std::uint64_t clock_ticks_per_second() {
  // sysconf gives -1 when it has no answer; the fallback also keeps the divisions in sample() away
  // from zero.
  const long ticks = ::sysconf(_SC_CLK_TCK);
  return ticks > 0 ? static_cast<std::uint64_t>(ticks) : 100;
}

std::uint64_t page_size() {
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}

// User and system ticks of the live descendants of `root` (each with the children it reaped).
std::pair<std::uint64_t, std::uint64_t> descendant_ticks(const std::filesystem::path& proc_root, std::uint32_t root) {
  // /proc is a flat list in which each process names only its parent, so all entries are indexed
  // by parent first and the tree is walked afterwards. If the listing fails, the walk uses what
  // was read so far, possibly nothing.
  std::multimap<std::uint32_t, std::pair<std::uint32_t, StatLine>> by_parent;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(proc_root, error), end; !error && entry != end;
       entry.increment(error)) {
    std::uint32_t pid = 0;
    if (!parse_number(entry->path().filename().native(), pid)) continue;
    std::optional<StatLine> line = read_stat(proc_root, pid);
    if (line && !is_gone(*line)) by_parent.emplace(line->parent, std::pair{pid, *line});
  }
  std::uint64_t user = 0;
  std::uint64_t system = 0;
  std::vector<std::uint32_t> pending{root};
  std::size_t visited = 0;
  // Each listed process has one parent, so a proper tree takes at most one round per entry plus
  // one for the root: 3 entries allow 4 rounds. The entries are read one after another while
  // processes come and go, so the parent links need not form a tree.
  while (!pending.empty() && visited <= by_parent.size()) {  // a cycle cannot hold it forever
    const std::uint32_t parent = pending.back();
    pending.pop_back();
    ++visited;
    const auto [first, last] = by_parent.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      // The root's own ticks are added by sample(); counting them here too would double them.
      if (it->second.first == root) continue;
      // cutime holds the ticks of children that have ended and been waited for, while live
      // children have entries of their own, so the sum counts no process twice.
      user += it->second.second.utime + it->second.second.cutime;
      system += it->second.second.stime + it->second.second.cstime;
      pending.push_back(it->second.first);
    }
  }
  return {user, system};
}

}  // namespace

// Defined here because it holds StatLine, which is local to these definitions; the class itself
// only declares it.
struct ProcessSampler::Reading {
  StatLine stat;
  std::chrono::steady_clock::time_point at;
};

ProcessSampler::ProcessSampler(std::uint32_t pid, std::optional<std::string> agent_version,
                               std::filesystem::path proc_root)
    : pid_(pid), agent_version_(std::move(agent_version)), proc_root_(std::move(proc_root)) {
  // If this first reading fails, start_time_ stays empty and sample() returns none from then on,
  // even if a process with that id appears later.
  if (std::optional<Reading> first = read_process()) {
    start_time_ = first->stat.start_time;
    last_cpu_ticks_ = first->stat.utime + first->stat.stime;
    last_read_ = first->at;
  }
}

std::optional<ProcessSampler::Reading> ProcessSampler::read_process() const {
  if (pid_ == 0) return std::nullopt;  // never the kernel's scheduler, never "every process"
  std::optional<StatLine> line = read_stat(proc_root_, pid_);
  if (!line || is_gone(*line)) return std::nullopt;
  return Reading{*line, std::chrono::steady_clock::now()};
}

std::optional<Sample> ProcessSampler::sample() {
  std::optional<Reading> now = read_process();
  // Gone, never seen, or the id now names a process started at another time.
  if (!now || !start_time_ || now->stat.start_time != *start_time_) return std::nullopt;
  const double ticks_per_second = static_cast<double>(clock_ticks_per_second());
  const std::uint64_t cpu_ticks = now->stat.utime + now->stat.stime;
  const double elapsed = std::chrono::duration<double>(now->at - last_read_).count();
  // The guard keeps the unsigned subtraction from wrapping to a huge value should the count ever
  // be lower than before.
  const std::uint64_t used = cpu_ticks >= last_cpu_ticks_ ? cpu_ticks - last_cpu_ticks_ : 0;
  Sample sample;
  // Example: 250 ticks at 100 per second over 5 s are 2.5 processor seconds, which gives 50
  // percent; 1000 ticks in the same time give 200.
  sample.cpu_percent =
      elapsed > 0 ? static_cast<float>(static_cast<double>(used) / ticks_per_second / elapsed * 100.0) : 0.0F;
  sample.memory_rss_bytes = now->stat.rss_pages * page_size();
  const auto [user, system] = descendant_ticks(proc_root_, pid_);
  // Own ticks, reaped children and live descendants together: 300 + 100 + 200 ticks at 100 per
  // second make 6.0 s. These are running totals, not the use since the last sample.
  sample.cpu_user_seconds = static_cast<double>(now->stat.utime + now->stat.cutime + user) / ticks_per_second;
  sample.cpu_system_seconds = static_cast<double>(now->stat.stime + now->stat.cstime + system) / ticks_per_second;
  // The baseline moves only after a successful sample, and both values move together, so the next
  // percentage divides ticks and time of the same interval.
  last_cpu_ticks_ = cpu_ticks;
  last_read_ = now->at;
  return sample;
}

types::api::BufferedEvent ProcessSampler::event(const Sample& sample) const {
  types::api::ProcessMetrics metrics;
  metrics.pid = pid_;
  metrics.cpu_percent = sample.cpu_percent;
  metrics.memory_rss_bytes = sample.memory_rss_bytes;
  metrics.cpu_user_seconds = sample.cpu_user_seconds;
  metrics.cpu_system_seconds = sample.cpu_system_seconds;
  metrics.claude_code_version = agent_version_;
  nlohmann::json data;
  try {
    data = types::api::to_event_data(metrics);
  } catch (const std::exception&) {
    data = nullptr;  // the event still goes out, without its figures
  }
  return types::api::BufferedEvent{types::api::process_metrics_event_type,
                                   text::format_rfc3339(std::chrono::system_clock::now(), text::UtcSuffix::z),
                                   std::move(data)};
}

void collector_thread(std::optional<std::string> agent_version, std::uint32_t pid,
                      std::shared_ptr<std::atomic<bool>> stop, session::EventBufferHandle event_buffer,
                      CollectorOptions options) {
  // The sink refers to the event_buffer parameter, which lives until the call below returns, and
  // that is when the loop has ended.
  const EventSink push = [&event_buffer](types::api::BufferedEvent event) {
    event_buffer.push_event(std::move(event));
  };
  collector_thread(std::move(agent_version), pid, std::move(stop), push, std::move(options));
}

void collector_thread(std::optional<std::string> agent_version, std::uint32_t pid,
                      std::shared_ptr<std::atomic<bool>> stop, const EventSink& push, CollectorOptions options) {
  ProcessSampler sampler(pid, std::move(agent_version), options.proc_root);
  while (!stop->load()) {
    // The pause comes before the sample, so the first percentage covers a full interval since the
    // sampler's baseline.
    std::this_thread::sleep_for(options.pause);  // resumes after a signal for the time left
    // Checked again so that a stop set during the pause ends the loop without one more event.
    if (stop->load()) break;
    std::optional<Sample> sample = sampler.sample();
    if (!sample) {
      output::debug_log(tag, "process not found, stopping collector");
      break;
    }
    push(sampler.event(*sample));
    // Whole mebibytes, rounded down: 1,572,864 bytes are logged as 1MB.
    output::debug_log(
        tag, fmt::format("sampled: cpu={:.1f}% mem={}MB", sample->cpu_percent, sample->memory_rss_bytes / 1'048'576));
  }
  output::debug_log(tag, "collector stopped");
}

}  // namespace vantrel::tui::process_metrics
