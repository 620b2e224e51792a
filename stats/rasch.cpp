#include "stats/rasch.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

namespace kelvo::stats {
namespace {

using Real = long double;  // elementary symmetric functions of many items outgrow a double's range
using Matrix = std::vector<std::vector<double>>;

// Elementary symmetric functions of eps over the items other than `skip` (none when skip is
// out of range), orders 0.. by the summation algorithm, which adds one item at a time.
std::vector<Real> symmetric_functions(const std::vector<Real>& eps, std::size_t skip) {
  std::vector<Real> gamma(eps.size() + 1, 0);
  gamma[0] = 1;
  std::size_t added = 0;
  for (std::size_t i = 0; i < eps.size(); ++i) {
    if (i == skip) continue;
    ++added;
    for (std::size_t r = added; r >= 1; --r) gamma[r] += eps[i] * gamma[r - 1];
  }
  gamma.resize(added + 1);
  return gamma;
}

// Takes one item (eps_j) out of functions that hold it: g_r = h_r + eps_j h_(r-1). Solved upwards
// for eps_j <= 1 and downwards otherwise, so that rounding errors shrink rather than grow.
std::vector<Real> without_item(const std::vector<Real>& with, Real eps_j) {
  const std::size_t top = with.size() - 1;  // the highest order held
  std::vector<Real> h(top, 0);
  if (top == 0) return h;
  if (eps_j <= 1) {
    h[0] = with[0];
    for (std::size_t r = 1; r < top; ++r) h[r] = with[r] - eps_j * h[r - 1];
  } else {
    h[top - 1] = with[top] / eps_j;
    for (std::size_t r = top - 1; r >= 1; --r) h[r - 1] = (with[r] - h[r]) / eps_j;
  }
  for (Real& v : h) v = std::max<Real>(v, 0);  // they are sums of positive terms
  return h;
}

// The inverse of a symmetric positive definite matrix by Gauss-Jordan elimination with
// partial pivoting; false when it is singular.
bool invert(Matrix& a) {
  const std::size_t n = a.size();
  Matrix inv(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) inv[i][i] = 1.0;
  for (std::size_t col = 0; col < n; ++col) {
    std::size_t pivot = col;
    for (std::size_t r = col + 1; r < n; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    if (!(std::fabs(a[pivot][col]) > 1e-300)) return false;
    std::swap(a[pivot], a[col]);
    std::swap(inv[pivot], inv[col]);
    const double d = a[col][col];
    for (std::size_t c = 0; c < n; ++c) {
      a[col][c] /= d;
      inv[col][c] /= d;
    }
    for (std::size_t r = 0; r < n; ++r) {
      if (r == col || a[r][col] == 0.0) continue;
      const double f = a[r][col];
      for (std::size_t c = 0; c < n; ++c) {
        a[r][c] -= f * a[col][c];
        inv[r][c] -= f * inv[col][c];
      }
    }
  }
  a = std::move(inv);
  return true;
}

// At difficulties b: the expected numbers of right answers given the observed raw scores, and
// the information matrix (the covariances of the item scores given the raw score, summed over
// the attempts). Under the conditional likelihood the observed and expected information agree.
void expectations(const std::vector<double>& b, const std::vector<std::int64_t>& score_count,
                  std::vector<double>& expected, Matrix& info) {
  const std::size_t k = b.size();
  std::vector<Real> eps(k);
  for (std::size_t i = 0; i < k; ++i) eps[i] = std::exp(static_cast<Real>(-b[i]));
  const std::vector<Real> gamma = symmetric_functions(eps, k);
  expected.assign(k, 0.0);
  info.assign(k, std::vector<double>(k, 0.0));
  std::vector<std::vector<Real>> without(k);
  for (std::size_t i = 0; i < k; ++i) without[i] = symmetric_functions(eps, i);
  // p[i][r]: the probability that item i is right given raw score r.
  std::vector<std::vector<double>> p(k, std::vector<double>(k + 1, 0.0));
  for (std::size_t i = 0; i < k; ++i)
    for (std::size_t r = 1; r < k; ++r)
      p[i][r] = static_cast<double>(eps[i] * without[i][r - 1] / gamma[r]);
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t r = 1; r < k; ++r) {
      const double n = static_cast<double>(score_count[r]);
      expected[i] += n * p[i][r];
      info[i][i] += n * p[i][r] * (1.0 - p[i][r]);
    }
    for (std::size_t j = i + 1; j < k; ++j) {
      const std::vector<Real> both = without_item(without[i], eps[j]);
      double cov = 0.0;
      for (std::size_t r = 1; r < k; ++r) {
        const double joint = r >= 2 ? static_cast<double>(eps[i] * eps[j] * both[r - 2] / gamma[r]) : 0.0;
        cov += static_cast<double>(score_count[r]) * (joint - p[i][r] * p[j][r]);
      }
      info[i][j] = info[j][i] = cov;
    }
  }
}

// The inverse of the information plus 11'/k: the information itself is singular along the
// shift of every difficulty at once, which the sum-to-zero normalisation takes away.
bool constrained_inverse(Matrix info, Matrix& out) {
  const double k = static_cast<double>(info.size());
  for (auto& row : info)
    for (double& v : row) v += 1.0 / k;
  if (!invert(info)) return false;
  out = std::move(info);
  return true;
}

void centre(std::vector<double>& b) {
  const double mean = std::accumulate(b.begin(), b.end(), 0.0) / static_cast<double>(b.size());
  for (double& v : b) v -= mean;
}

}  // namespace

std::optional<RaschFit> fit_rasch(const std::vector<std::int64_t>& item_right,
                                  const std::vector<std::int64_t>& score_count) {
  const std::size_t k = item_right.size();
  if (k < 2 || k > rasch_max_items || score_count.size() != k + 1) return std::nullopt;
  if (score_count[0] != 0 || score_count[k] != 0) return std::nullopt;
  std::int64_t attempts = 0, score_sum = 0;
  for (std::size_t r = 1; r < k; ++r) {
    if (score_count[r] < 0) return std::nullopt;
    attempts += score_count[r];
    score_sum += static_cast<std::int64_t>(r) * score_count[r];
  }
  std::int64_t right_sum = 0;
  for (std::int64_t s : item_right) {
    if (s <= 0 || s >= attempts) return std::nullopt;
    right_sum += s;
  }
  if (right_sum != score_sum) return std::nullopt;  // not the margins of one set of attempts

  std::vector<double> b(k);
  for (std::size_t i = 0; i < k; ++i)
    b[i] = std::log(static_cast<double>(attempts - item_right[i]) / static_cast<double>(item_right[i]));
  centre(b);

  std::vector<double> expected;
  Matrix info, inverse;
  constexpr int max_iterations = 100;
  for (int iteration = 1; iteration <= max_iterations; ++iteration) {
    expectations(b, score_count, expected, info);
    if (!constrained_inverse(info, inverse)) return std::nullopt;
    std::vector<double> step(k, 0.0);
    double largest = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
      for (std::size_t j = 0; j < k; ++j)
        step[i] += inverse[i][j] * (expected[j] - static_cast<double>(item_right[j]));
      largest = std::max(largest, std::fabs(step[i]));
    }
    if (!std::isfinite(largest)) return std::nullopt;
    // A step longer than one logit is shortened: far from the maximum the quadratic model of
    // the likelihood overshoots.
    const double scale = largest > 1.0 ? 1.0 / largest : 1.0;
    for (std::size_t i = 0; i < k; ++i) b[i] += scale * step[i];
    centre(b);
    for (double v : b)
      if (std::fabs(v) > 50.0) return std::nullopt;  // running off: the maximum does not exist
    if (largest < 1e-10) {
      expectations(b, score_count, expected, info);
      if (!constrained_inverse(info, inverse)) return std::nullopt;
      RaschFit fit;
      fit.iterations = iteration;
      fit.difficulty = b;
      fit.se.resize(k);
      for (std::size_t i = 0; i < k; ++i) {
        const double variance = inverse[i][i] - 1.0 / static_cast<double>(k);
        if (!(variance > 0.0)) return std::nullopt;
        fit.se[i] = std::sqrt(variance);
      }
      return fit;
    }
  }
  return std::nullopt;
}

}  // namespace kelvo::stats
