// The dichotomous Rasch model fitted by conditional maximum likelihood: item difficulties from
// the items' numbers of right answers and the distribution of the attempts' raw scores, which
// are the model's sufficient statistics once the attempts' abilities are conditioned out.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kelvo::stats {

struct RaschFit {
  std::vector<double> difficulty;  // normalised to sum to 0
  std::vector<double> se;          // from the observed information under that normalisation
  int iterations = 0;
};

// The largest number of items fitted: the fit costs items³ per Newton step.
inline constexpr std::size_t rasch_max_items = 200;

// item_right[i]: how many of the fitted attempts answered item i right; score_count[r]: how many
// fitted attempts have raw score r (size items + 1; scores 0 and items, which carry no
// information, must be 0). No fit (nullopt) for fewer than two items, for an item that every
// fitted attempt answered alike, for more than rasch_max_items, or when the likelihood has no
// maximum (the Newton steps do not settle).
std::optional<RaschFit> fit_rasch(const std::vector<std::int64_t>& item_right,
                                  const std::vector<std::int64_t>& score_count);

}  // namespace kelvo::stats
