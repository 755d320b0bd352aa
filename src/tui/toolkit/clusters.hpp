#pragma once
// Which characters a terminal joins into one cell with the character before them, beyond the
// zero-width marks: whatever follows a zero-width joiner (👨‍👩‍👧 is one emoji), an emoji modifier
// (skin tone) after an emoji, and the second of a pair of regional indicators (🇫🇷 is one flag,
// two columns wide).
//
//   toolkit::ClusterJoiner joiner;
//   for (char32_t c : text) if (joiner.joins(c)) { … add c to the last cell … } else { … a new cell … }

namespace vantrel::tui::toolkit {

inline constexpr char32_t zero_width_joiner = 0x200D;

inline bool is_regional_indicator(char32_t c) {
  return c >= 0x1F1E6 && c <= 0x1F1FF;
}
inline bool is_emoji_modifier(char32_t c) {
  return c >= 0x1F3FB && c <= 0x1F3FF;
}

class ClusterJoiner {
 public:
  // Whether `c` joins the cluster of the characters seen before it; follows the cluster either way.
  bool joins(char32_t c) {
    const bool printable = c >= 0x20 && !(c >= 0x7F && c < 0xA0);
    bool join = false;
    if (!printable) {
      *this = ClusterJoiner();
      return false;
    }
    if (after_joiner_ && started_) {
      join = true;
      after_joiner_ = false;
    } else if (c == zero_width_joiner && started_) {
      join = true;
      after_joiner_ = true;
    } else if (is_emoji_modifier(c) && started_ && last_ >= 0x2600) {
      join = true;
    } else if (is_regional_indicator(c) && open_indicator_) {
      join = true;
      open_indicator_ = false;
      paired_ = true;
    }
    if (!join) {
      started_ = true;
      open_indicator_ = is_regional_indicator(c);
      paired_ = false;
      after_joiner_ = false;
    }
    last_ = c;
    return join;
  }
  // Whether the last join completed a pair of regional indicators (a flag: two columns).
  bool completed_flag() const { return paired_; }
  // Whether the cluster so far ends with a joiner (its next character belongs to it).
  bool open() const { return after_joiner_; }
  // Whether the cluster is one regional indicator, waiting for the second of its flag.
  bool awaiting_pair() const { return open_indicator_; }

 private:
  char32_t last_ = 0;
  bool started_ = false;
  bool after_joiner_ = false;
  bool open_indicator_ = false;
  bool paired_ = false;
};

}  // namespace vantrel::tui::toolkit
