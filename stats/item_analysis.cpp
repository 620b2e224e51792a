/*
 * Turns the attempts and stored answers of one test into score moments, reliability, per-question
 * figures and Rasch difficulties. Questions are fixed at construction; attempts must be added
 * before their answers, because an answer of an unknown user is dropped; finish comes last and
 * once, as it empties the stored rows. A stored answer is one 32-bit number, the question's
 * position in the high 16 bits and the answer's in the low 16. finish groups these by attempt,
 * removes repeats while gathering whole-number sums, and derives the figures from the sums.
 * Figures with too little data stay empty.
 */
#include "stats/item_analysis.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "stats/rasch.h"

namespace kelvo::stats {
namespace {

// Sums of products of counts overflow 64 bits for large tests; these stay exact.
__extension__ using Wide = __int128;

// Marks a row whose answer does not belong to its question. The row still counts as an attempt at
// the question, and a wrong one, so no real answer position may reach this value.
constexpr std::uint32_t no_choice = 0xFFFF;

long double wide(Wide v) { return static_cast<long double>(v); }

// Pearson's r from n times the covariance and n² times the two variances; empty when a
// variance is 0.
Figure correlation(Wide co, Wide var_x, Wide var_y) {
  if (var_x <= 0 || var_y <= 0) return std::nullopt;
  // The variances are multiplied as long double because their product as whole numbers could leave
  // the 128-bit range.
  return static_cast<double>(wide(co) / std::sqrt(wide(var_x) * wide(var_y)));
}

// k/(k-1) (1 - sum of item variances / variance of totals), the variances as N² times their value.
Figure cronbach(std::int64_t items, Wide item_variances, Wide total_variance) {
  // One item would make k - 1 zero, and equal totals leave no variance to divide by. The factor N²
  // cancels in the ratio: 2 items with variances summing to 2 and a total variance of 3 give 2 / 1
  // * (1 - 2 / 3) = 0.67.
  if (items < 2 || total_variance <= 0) return std::nullopt;
  const long double k = static_cast<long double>(items);
  return static_cast<double>(k / (k - 1) * (1 - wide(item_variances) / wide(total_variance)));
}

// The score distribution: moments from the counts of each score 0..100, exactly.
void score_figures(const std::array<std::int64_t, 101>& count, TestStats& out) {
  Wide n = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
  for (int v = 0; v <= 100; ++v) {
    const Wide c = count[static_cast<std::size_t>(v)];
    n += c;
    s1 += c * v;
    s2 += c * v * v;
    s3 += c * v * v * v;
    s4 += c * v * v * v * v;
    // Bins are ten points wide except the last: 89 falls in bin 8, 90 in bin 9, and 100, whose
    // quotient is 10, is brought back into bin 9.
    out.histogram[static_cast<std::size_t>(std::min(v / 10, 9))] += count[static_cast<std::size_t>(v)];
  }
  if (n == 0) return;
  out.mean = static_cast<double>(wide(s1) / wide(n));
  // The median: the middle score, or the mean of the two middle ones.
  const std::int64_t total = static_cast<std::int64_t>(n);
  auto score_at = [&](std::int64_t rank) {  // rank from 0
    std::int64_t seen = 0;
    for (int v = 0; v <= 100; ++v) {
      seen += count[static_cast<std::size_t>(v)];
      if (seen > rank) return v;
    }
    return 100;
  };
  // With 5 scores both ranks are 2; with 4 they are 1 and 2, and the two scores are averaged.
  out.median = (score_at((total - 1) / 2) + score_at(total / 2)) / 2.0;
  // n^2 m2, n^3 m3 and n^4 m4, the central moments scaled to whole numbers.
  const Wide a2 = n * s2 - s1 * s1;
  const Wide a3 = n * n * s3 - 3 * n * s1 * s2 + 2 * s1 * s1 * s1;
  const Wide a4 = n * n * n * s4 - 4 * n * n * s1 * s3 + 6 * n * s1 * s1 * s2 - 3 * s1 * s1 * s1 * s1;
  const long double nd = wide(n);
  // The sample form, dividing by n - 1: scores 40 and 60 give s1 = 100, s2 = 5200, a2 = 2 * 5200 -
  // 10000 = 400, and the root of 400 / (2 * 1) is 14.14.
  if (n >= 2) out.sd = static_cast<double>(std::sqrt(wide(a2) / (nd * (nd - 1))));
  // Equal scores have no shape to measure, and the divisions by a2 below would be by zero.
  if (a2 <= 0) return;
  const long double g1 = wide(a3) / std::pow(wide(a2), 1.5L);
  const long double g2 = wide(a4) / (wide(a2) * wide(a2)) - 3;
  // Both figures are adjusted for sample size; the divisors n - 2 and n - 3 are why they need 3
  // and 4 scores.
  if (n >= 3) out.skewness = static_cast<double>(g1 * std::sqrt(nd * (nd - 1)) / (nd - 2));
  if (n >= 4) out.kurtosis = static_cast<double>(((nd + 1) * g2 + 6) * (nd - 1) / ((nd - 2) * (nd - 3)));
}

}  // namespace

// Positions in the given order become the indexes used everywhere below. If an ID occurs twice,
// emplace keeps its first position.
ItemAnalysis::ItemAnalysis(std::int32_t test_id, std::vector<QuestionInfo> questions)
    : test_id_(test_id), questions_(std::move(questions)) {
  if (questions_.size() > max_questions)
    throw StatsError(StatsFailure::too_large,
                     "The test has more than " + std::to_string(max_questions) + " questions.");
  for (std::uint32_t q = 0; q < questions_.size(); ++q) {
    const auto& question = questions_[q];
    if (question.answers.size() > max_answers_per_question)
      throw StatsError(StatsFailure::too_large, "A question has more than " +
                                                    std::to_string(max_answers_per_question) + " answers.");
    question_slot_.emplace(question.id, q);
    // The value carries question and choice together: answer 3 of question 2, both counted from 0,
    // becomes 2 << 16 | 3 = 131075. Either position must fit in 16 bits.
    for (std::uint32_t a = 0; a < question.answers.size(); ++a)
      choice_of_answer_.emplace(question.answers[a].first, q << 16 | a);
  }
}

// The first attempt of a user wins; a later one is dropped with its score. A missing score is kept
// as -1, which leaves the attempt out of the score distribution but not out of the item figures.
void ItemAnalysis::add_attempt(std::int32_t user_id, std::optional<int> score) {
  if (static_cast<std::int64_t>(attempts_.size()) >= max_attempts)
    throw StatsError(StatsFailure::too_large, "The test has more than " + std::to_string(max_attempts) + " attempts.");
  if (!attempt_of_user_.emplace(user_id, static_cast<std::uint32_t>(attempts_.size())).second) return;
  // A stored score outside 0..100 is counted at the nearer end.
  attempts_.push_back({user_id, score ? std::clamp(*score, 0, 100) : -1});
  has_run_.push_back(0);
}

void ItemAnalysis::add_stored_answer(std::int32_t user_id, std::int32_t question_id, std::int32_t answer_id) {
  const auto attempt = attempt_of_user_.find(user_id);
  if (attempt == attempt_of_user_.end()) return;
  const auto slot = question_slot_.find(question_id);
  if (slot == question_slot_.end()) return;
  if (static_cast<std::int64_t>(row_item_.size()) >= max_stored_answers)
    throw StatsError(StatsFailure::too_large,
                     "The test has more than " + std::to_string(max_stored_answers) + " stored answers.");
  std::uint32_t choice = no_choice;
  const auto answer = choice_of_answer_.find(answer_id);
  // An answer ID of another question fails the comparison of the high halves and stays no_choice.
  if (answer != choice_of_answer_.end() && (answer->second >> 16) == slot->second) choice = answer->second & 0xFFFF;
  // A new run of rows when the attempt changes; an attempt with a second run means the rows
  // did not arrive grouped by attempt.
  const std::uint32_t a = attempt->second;
  // A run stores just its start; it ends where the next one starts. Rows of users 7, 7, 9, 7 make
  // runs at 0, 2 and 3, and the third clears grouped_.
  if (runs_.empty() || runs_.back().attempt != a) {
    if (has_run_[a]) grouped_ = false;
    has_run_[a] = 1;
    runs_.push_back({a, static_cast<std::uint32_t>(row_item_.size())});
  }
  row_item_.push_back(slot->second << 16 | choice);
}

void ItemAnalysis::reserve_stored_answers(std::int64_t expected) {
  // The count is a hint: clamping keeps a negative or oversized one from turning into a huge
  // allocation.
  row_item_.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(expected, 0, max_stored_answers)));
}

TestStats ItemAnalysis::finish() {
  const std::size_t k = questions_.size();
  const std::size_t attempts = attempts_.size();
  TestStats out;
  out.id = test_id_;
  out.attempts = static_cast<std::int64_t>(attempts);
  out.questions = static_cast<std::int64_t>(k);

  // Each attempt's stored answers as [begin, end) of `items`. They usually arrive grouped by
  // attempt (one run each) and stay where they are; otherwise the runs are laid out by attempt
  // in order of arrival (a counting sort).
  std::vector<std::size_t> row_begin(attempts, 0), row_end(attempts, 0);
  std::vector<std::uint32_t> items;
  auto run_end = [&](std::size_t r) -> std::size_t {
    return r + 1 < runs_.size() ? runs_[r + 1].start : row_item_.size();
  };
  if (grouped_) {
    for (std::size_t r = 0; r < runs_.size(); ++r) {
      row_begin[runs_[r].attempt] = runs_[r].start;
      row_end[runs_[r].attempt] = run_end(r);
    }
    // The move must follow the loop, because run_end reads row_item_.size() for the last run.
    items = std::move(row_item_);
  } else {
    std::vector<std::size_t> offset(attempts + 1, 0);
    // Sizes go one place to the right so that the running sum turns them into starts: 3 rows for
    // attempt 0 and 1 for attempt 1 give 0, 3, 1 and then 0, 3, 4.
    for (std::size_t r = 0; r < runs_.size(); ++r) offset[runs_[r].attempt + 1] += run_end(r) - runs_[r].start;
    std::partial_sum(offset.begin(), offset.end(), offset.begin());
    items.resize(row_item_.size());
    // row_end begins at the start and serves as the write position, so it finishes one past the
    // attempt's last row. Copying runs in arrival order keeps the earliest answer to a question
    // first.
    for (std::size_t a = 0; a < attempts; ++a) row_begin[a] = row_end[a] = offset[a];
    for (std::size_t r = 0; r < runs_.size(); ++r) {
      const std::uint32_t a = runs_[r].attempt;
      for (std::size_t i = runs_[r].start; i < run_end(r); ++i) items[row_end[a]++] = row_item_[i];
    }
  }
  row_item_ = {};
  runs_ = {};
  std::vector<std::uint32_t> seen(k, 0);  // the attempt (+1) that last delivered the question
  auto is_right = [&](std::uint32_t item) {
    const std::uint32_t choice = item & 0xFFFF;
    return choice != no_choice && questions_[item >> 16].answers[choice].second;
  };

  std::vector<std::uint32_t> total(attempts, 0);
  std::vector<std::int64_t> n(k, 0), right(k, 0), sum_t(k, 0), sum_t2(k, 0), sum_xt(k, 0);
  std::vector<std::int64_t> complete_right(k, 0), complete_xt(k, 0);
  std::vector<char> complete(attempts, 0);
  std::int64_t complete_count = 0;
  Wide complete_t = 0, complete_t2 = 0;
  std::array<std::int64_t, 101> score_count{};
  for (std::size_t a = 0; a < attempts; ++a) {
    if (attempts_[a].score >= 0) ++score_count[static_cast<std::size_t>(attempts_[a].score)];
    std::size_t kept = row_begin[a];
    std::uint32_t t = 0;
    for (std::size_t r = row_begin[a]; r < row_end[a]; ++r) {
      const std::uint32_t q = items[r] >> 16;
      // The first row for a question counts and repeats are skipped. Storing a + 1 lets the
      // initial 0 mean "not seen" and saves clearing the vector for each attempt. Kept rows move
      // down in place; kept never passes r, so no unread row is overwritten.
      if (seen[q] == a + 1) continue;
      seen[q] = static_cast<std::uint32_t>(a + 1);
      items[kept++] = items[r];
      t += is_right(items[r]) ? 1 : 0;
    }
    row_end[a] = kept;
    total[a] = t;
    const std::int64_t tt = t;
    // A second pass, because the sums need the attempt's finished total.
    for (std::size_t r = row_begin[a]; r < kept; ++r) {
      const std::uint32_t q = items[r] >> 16;
      const std::int64_t x = is_right(items[r]) ? 1 : 0;
      ++n[q];
      right[q] += x;
      sum_t[q] += tt;
      sum_t2[q] += tt * tt;
      sum_xt[q] += x * tt;
    }
    // With repeats gone, k kept rows mean k different questions.
    if (kept - row_begin[a] == k && k > 0) {
      complete[a] = 1;
      ++complete_count;
      complete_t += tt;
      complete_t2 += tt * tt;
      for (std::size_t r = row_begin[a]; r < kept; ++r) {
        const std::uint32_t q = items[r] >> 16;
        const std::int64_t x = is_right(items[r]) ? 1 : 0;
        complete_right[q] += x;
        complete_xt[q] += x * tt;
      }
    }
  }
  out.complete_attempts = complete_count;
  score_figures(score_count, out);

  // Reliability over the complete attempts.
  const Wide nc = complete_count;
  // N² times the variance. For an item x² = x, so the count of right answers is also its sum of
  // squares: 3 right out of 4 give 4 * 3 - 3 * 3 = 3.
  const Wide total_variance = nc * complete_t2 - complete_t * complete_t;
  Wide item_variances = 0;
  for (std::size_t q = 0; q < k; ++q)
    item_variances += nc * complete_right[q] - Wide(complete_right[q]) * complete_right[q];
  if (complete_count >= 2) {
    out.alpha = cronbach(static_cast<std::int64_t>(k), item_variances, total_variance);
    if (out.alpha) {
      // The standard deviation of the totals, scaled by 100 / k from questions to percentage
      // points. The max below keeps rounding from putting a negative number under the root.
      const long double s = 100.0L / static_cast<long double>(k) *
                            std::sqrt(wide(total_variance) / (wide(nc) * (wide(nc) - 1)));
      out.sem = static_cast<double>(s * std::sqrt(std::max<long double>(0, 1 - *out.alpha)));
    }
  }

  // Upper and lower groups: attempts by total, highest first, then by user ID.
  std::vector<std::uint32_t> order(attempts);
  std::iota(order.begin(), order.end(), 0u);
  // Each user has one attempt, so the user ID settles every tie and the groups do not depend on
  // arrival order.
  std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    if (total[x] != total[y]) return total[x] > total[y];
    return attempts_[x].user < attempts_[y].user;
  });
  // 10 attempts give 320 / 100 = 3 and 50 give 14 (13.5 rounded up); a single attempt gives 0. The
  // groups never overlap.
  const std::size_t group = (27 * attempts + 50) / 100;  // 27 %, halves rounded up
  std::vector<char> in_group(attempts, 0);               // 1 upper, 2 lower
  for (std::size_t i = 0; i < group; ++i) {
    in_group[order[i]] = 1;
    in_group[order[attempts - 1 - i]] = 2;
  }

  out.questions_stats.resize(k);
  for (std::size_t q = 0; q < k; ++q) {
    QuestionStats& qs = out.questions_stats[q];
    qs.id = questions_[q].id;
    qs.file = questions_[q].file;
    qs.position = static_cast<int>(q + 1);
    // The order of the answers must stay as it is, since the choice in a packed row indexes this
    // list.
    for (const auto& [id, correct] : questions_[q].answers) qs.answers.push_back({id, correct, 0, 0, 0});
  }
  for (std::size_t a = 0; a < attempts; ++a)
    for (std::size_t r = row_begin[a]; r < row_end[a]; ++r) {
      const std::uint32_t choice = items[r] & 0xFFFF;
      // Such rows are in the question's attempts but under no answer, so the chosen counts can add
      // up to less than qs.attempts.
      if (choice == no_choice) continue;
      AnswerStats& answer = out.questions_stats[items[r] >> 16].answers[choice];
      ++answer.chosen;
      if (in_group[a] == 1) ++answer.chosen_upper;
      if (in_group[a] == 2) ++answer.chosen_lower;
    }

  for (std::size_t q = 0; q < k; ++q) {
    QuestionStats& qs = out.questions_stats[q];
    const Wide nq = n[q], c = right[q];
    qs.attempts = n[q];
    if (nq > 0) qs.facility = static_cast<double>(wide(c) / wide(nq));
    if (nq >= 2) qs.sd = static_cast<double>(std::sqrt(wide(nq * c - c * c) / (wide(nq) * (wide(nq) - 1))));
    // The rest score R = total - x, with x² = x.
    const Wide sum_r = sum_t[q] - c;
    // Taking the item out of the total keeps it from correlating with itself. (t - x)² expands to
    // t² - 2xt + x, summed here from the totals already gathered.
    const Wide sum_r2 = Wide(sum_t2[q]) - 2 * sum_xt[q] + c;
    const Wide sum_xr = sum_xt[q] - c;
    if (nq >= 2) qs.discrimination = correlation(nq * sum_xr - c * sum_r, nq * c - c * c, nq * sum_r2 - sum_r * sum_r);
    // Removing one question must leave the two items cronbach needs, hence k >= 3.
    if (complete_count >= 2 && k >= 3) {
      const Wide cq = complete_right[q];
      const Wide variances = item_variances - (nc * cq - cq * cq);
      const Wide rest_t2 = complete_t2 - 2 * Wide(complete_xt[q]) + cq;
      const Wide rest_t = complete_t - cq;
      qs.alpha_if_deleted = cronbach(static_cast<std::int64_t>(k - 1), variances, nc * rest_t2 - rest_t * rest_t);
    }
  }

  // Rasch: items that every complete attempt answered alike have no difficulty; attempts with
  // every fitted item right or wrong carry no information. Leaving those out can make another
  // item alike for the rest, so the two are repeated until nothing changes.
  std::vector<char> fitted(k, 0);
  for (std::size_t q = 0; q < k; ++q) {
    const bool alike = complete_right[q] == 0 || complete_right[q] == complete_count;
    // Items that the loop below drops later do not get this flag; they just stay without a
    // difficulty.
    if (complete_count > 0 && alike) out.questions_stats[q].flags.push_back("no variance");
    fitted[q] = complete_count > 0 && !alike;
  }
  std::vector<std::int64_t> fit_right(k);
  std::vector<std::int64_t> fit_scores;
  std::vector<std::size_t> fit_items;
  // Each repeat drops at least one item, so the loop ends. If no attempt is included, the
  // remaining items are dropped together and the next round stops at m < 2.
  for (;;) {
    fit_items.clear();
    for (std::size_t q = 0; q < k; ++q)
      if (fitted[q]) fit_items.push_back(q);
    const std::size_t m = fit_items.size();
    if (m < 2) break;
    std::fill(fit_right.begin(), fit_right.end(), 0);
    fit_scores.assign(m + 1, 0);
    std::int64_t included = 0;
    for (std::size_t a = 0; a < attempts; ++a) {
      if (!complete[a]) continue;
      std::size_t score = 0;
      for (std::size_t r = row_begin[a]; r < row_end[a]; ++r)
        if (fitted[items[r] >> 16] && is_right(items[r])) ++score;
      if (score == 0 || score == m) continue;
      ++included;
      ++fit_scores[score];
      for (std::size_t r = row_begin[a]; r < row_end[a]; ++r)
        if (fitted[items[r] >> 16] && is_right(items[r])) ++fit_right[items[r] >> 16];
    }
    bool changed = false;
    for (std::size_t q : fit_items)
      if (fit_right[q] == 0 || fit_right[q] == included) {
        fitted[q] = 0;
        changed = true;
      }
    // Leaving without a change means fit_right and fit_scores were counted for exactly the items
    // in fit_items, which the fit below relies on.
    if (!changed) break;
  }
  if (fit_items.size() >= 2 && fit_items.size() <= rasch_max_items) {
    std::vector<std::int64_t> right_of_fitted;
    for (std::size_t q : fit_items) right_of_fitted.push_back(fit_right[q]);
    if (const auto fit = fit_rasch(right_of_fitted, fit_scores)) {
      for (std::size_t i = 0; i < fit_items.size(); ++i) {
        out.questions_stats[fit_items[i]].rasch_difficulty = fit->difficulty[i];
        out.questions_stats[fit_items[i]].rasch_se = fit->se[i];
      }
    }
  }

  // The facility limits are strict, so exactly 0.95 or 0.10 gets no flag, while a discrimination
  // of exactly 0.15 is weak. Empty figures raise no flag, and "no variance" from above is appended
  // last.
  for (QuestionStats& qs : out.questions_stats) {
    std::vector<std::string> flags;
    if (qs.facility && *qs.facility > 0.95) flags.push_back("easy");
    if (qs.facility && *qs.facility < 0.10) flags.push_back("hard");
    if (qs.discrimination && *qs.discrimination < 0) flags.push_back("negative discrimination");
    if (qs.discrimination && *qs.discrimination >= 0 && *qs.discrimination <= 0.15)
      flags.push_back("weak discrimination");
    const auto unchosen_distractor = [](const AnswerStats& a) { return !a.correct && a.chosen == 0; };
    if (qs.attempts > 0 && std::any_of(qs.answers.begin(), qs.answers.end(), unchosen_distractor))
      flags.push_back("distractor never chosen");
    flags.insert(flags.end(), qs.flags.begin(), qs.flags.end());
    qs.flags = std::move(flags);
  }
  return out;
}

}  // namespace kelvo::stats
