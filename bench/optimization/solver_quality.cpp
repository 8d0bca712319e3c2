// Quality benchmark of the optimisation solvers.
//
// Every single-objective solver runs with its default settings (50 members,
// 100 iterations) on sphere, Rastrigin, Rosenbrock and Ackley in 10
// dimensions (sphere also on the wider box [-100, 100]) and on a 20-variable linear cost problem, 10 seeds each; the
// table gives the median and the worst best-fitness and the objective
// evaluations per second. NSGA-II and MOTLBO run on ZDT1 (30 variables) and
// report the hypervolume of their front against the reference point
// (1.1, 1.1); the true front has 0.8767.
//
// Usage: bench_solver_quality [seeds]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "optimization/solvers.h"

using namespace kestravel;

namespace {

// Runs each solver on a set of test functions with fixed seeds and prints its results as a table
// row. main passes solver objects to row and multi_row, which solve a problem once per seed and
// condense the sorted results into a median and a worst value. The problem types add to this
// shared counter on every evaluation; it is zeroed before a solve and read after it, so solves
// must run one after another. Summed counts over summed seconds give the evaluation rate.
std::atomic<std::uint64_t> g_evaluations{0};

// Shares no base class with Zdt1: a solver reaches the problem through these member functions
// alone, so their names and signatures must fit what solve calls.
struct BenchProblem {
  enum Kind { kSphere, kRastrigin, kRosenbrock, kAckley, kLinear } kind;
  std::size_t n;
  double lo, hi;
  std::size_t dim() const { return n; }
  std::pair<Position, Position> bounds() const { return {Position(n, lo), Position(n, hi)}; }
  // Constantly zero, because the box from bounds() is the only constraint here.
  double penalty(std::span<const double>) const { return 0.0; }
  double objective(std::span<const double> x) const {
    g_evaluations.fetch_add(1, std::memory_order_relaxed);
    double s = 0.0;
    switch (kind) {
      case kSphere:
        for (double v : x) s += v * v;
        return s;
      case kRastrigin:
        for (double v : x) s += v * v - 10.0 * std::cos(2.0 * std::numbers::pi * v) + 10.0;
        return s;
      case kRosenbrock:
        // Written as i + 1 < size so that an empty x ends the loop at once; size() - 1 would wrap
        // around, being unsigned.
        for (std::size_t i = 0; i + 1 < x.size(); ++i)
          s += 100.0 * std::pow(x[i + 1] - x[i] * x[i], 2) + std::pow(1.0 - x[i], 2);
        return s;
      case kAckley: {
        double sq = 0.0, cs = 0.0;
        for (double v : x) {
          sq += v * v;
          cs += std::cos(2.0 * std::numbers::pi * v);
        }
        const double d = static_cast<double>(x.size());
        // The added 20 and e lift the minimum to 0: at the origin both exponents give -20 - e,
        // which they cancel up to rounding.
        return -20.0 * std::exp(-0.2 * std::sqrt(sq / d)) - std::exp(cs / d) + 20.0 + std::numbers::e;
      }
      case kLinear:
        // Cost per unit 1.0 .. 2.0; the optimum 0 sits on the lower bounds.
        for (std::size_t i = 0; i < x.size(); ++i)
          s += (1.0 + static_cast<double>(i) / static_cast<double>(x.size() - 1)) * x[i];
        return s;
    }
    return s;
  }
};

struct Zdt1 {
  std::size_t n = 30;
  std::size_t dim() const { return n; }
  std::pair<Position, Position> bounds() const { return {Position(n, 0.0), Position(n, 1.0)}; }
  std::vector<double> objectives(std::span<const double> x) const {
    g_evaluations.fetch_add(1, std::memory_order_relaxed);
    double sum = 0.0;
    for (std::size_t i = 1; i < x.size(); ++i) sum += x[i];
    // g is 1 when every variable after the first is 0, and 10 when they are all 1. With g = 1 and
    // f1 = 0.25 the second objective is 1 - 0.5 = 0.5.
    const double g = 1.0 + 9.0 * sum / static_cast<double>(x.size() - 1);
    const double f1 = x[0];
    return {f1, g * (1.0 - std::sqrt(f1 / g))};
  }
};

// Area dominated by the front when both objectives are minimised, found by a sweep in rising f1
// that adds one rectangle per improvement in f2. Against (1.1, 1.1), the points (0.2, 0.8) and
// (0.5, 0.4) give 0.9 * 0.3 + 0.6 * 0.4 = 0.51. An empty front gives 0.
double hypervolume(const std::vector<MultiObjectiveSolution>& front, double r1, double r2) {
  std::vector<std::pair<double, double>> pts;
  // Points on or beyond the reference are dropped, since their rectangles would have zero or
  // negative sides.
  for (const auto& s : front)
    if (s.objectives[0] < r1 && s.objectives[1] < r2) pts.emplace_back(s.objectives[0], s.objectives[1]);
  std::sort(pts.begin(), pts.end());
  double hv = 0.0, prev = r2;
  for (auto [f1, f2] : pts) {
    // A dominated or duplicate point does not lower f2 and so adds nothing; prev keeps the strips
    // from overlapping.
    if (f2 < prev) {
      hv += (r1 - f1) * (prev - f2);
      prev = f2;
    }
  }
  return hv;
}

// Progress lines of TLBO, Jaya and Rao would drown the table.
struct QuietStdout {
  int saved;
  QuietStdout() {
    // Table text still in the buffer must go out before the switch, or it would end up in
    // /dev/null.
    std::fflush(stdout);
    saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    // Flushed while descriptor 1 still points to /dev/null, so that buffered solver output is
    // discarded and not printed into the table.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
};

struct Stats {
  double median, worst, evals_per_sec;
};

// Solves the problem once per seed and pools the results. At least one seed is needed, because the
// median and the worst index into best.
template <class Solver, class P>
Stats run_single(const Solver& solver, const P& problem, int seeds) {
  std::vector<double> best;
  std::uint64_t evals = 0;
  double seconds = 0.0;
  for (int s = 0; s < seeds; ++s) {
    // The seed depends only on s, so each solver and problem starts from the same series of random
    // states.
    seed_thread_rng_for_testing(1000 + static_cast<std::uint64_t>(s));
    g_evaluations = 0;
    auto t0 = std::chrono::steady_clock::now();
    SolveResult r;
    {
      // Lives only for this block, so stdout is back before the caller prints its cell.
      QuietStdout quiet;
      r = solver.solve(problem);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    evals += g_evaluations.load();
    best.push_back(r ? r->best_fitness : std::nan(""));
  }
  std::sort(best.begin(), best.end());
  // An even count averages the two middle values: with 10 seeds, those at indices 4 and 5.
  double median = best.size() % 2 ? best[best.size() / 2]
                                  : 0.5 * (best[best.size() / 2 - 1] + best[best.size() / 2]);
  // Fitness is minimised, so the last value after the ascending sort is the worst.
  return {median, best.back(), static_cast<double>(evals) / seconds};
}

template <class Solver>
void row(const char* name, const Solver& solver, int seeds) {
  // The order must match the column headings printed in main.
  const BenchProblem problems[] = {
      {BenchProblem::kSphere, 10, -5.12, 5.12},      {BenchProblem::kSphere, 10, -100.0, 100.0},
      {BenchProblem::kRastrigin, 10, -5.12, 5.12},
      {BenchProblem::kRosenbrock, 10, -5.0, 10.0},   {BenchProblem::kAckley, 10, -32.768, 32.768},
      {BenchProblem::kLinear, 20, 0.0, 100.0}};
  std::printf("%-8s", name);
  for (const auto& p : problems) {
    Stats st = run_single(solver, p, seeds);
    std::printf(" | %9.3g %9.3g %8.2e", st.median, st.worst, st.evals_per_sec);
    // Shows each cell as soon as its seeds are done, without waiting for the end of the line.
    std::fflush(stdout);
  }
  std::printf("\n");
}

template <class Solver>
void multi_row(const char* name, const Solver& solver, int seeds) {
  std::vector<double> hv;
  std::uint64_t evals = 0;
  double seconds = 0.0;
  std::size_t front_size = 0;
  for (int s = 0; s < seeds; ++s) {
    seed_thread_rng_for_testing(2000 + static_cast<std::uint64_t>(s));
    g_evaluations = 0;
    auto t0 = std::chrono::steady_clock::now();
    auto r = solver.solve(Zdt1{});
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    evals += g_evaluations.load();
    // A failed solve scores 0, the lowest hypervolume, and so pulls down the worst and possibly
    // the median.
    hv.push_back(r ? hypervolume(r->pareto_front, 1.1, 1.1) : 0.0);
    front_size += r ? r->pareto_front.size() : 0;
  }
  std::sort(hv.begin(), hv.end());
  double median = hv.size() % 2 ? hv[hv.size() / 2] : 0.5 * (hv[hv.size() / 2 - 1] + hv[hv.size() / 2]);
  // Larger is better here, so the worst is the first sorted value, unlike in run_single. The mean
  // front size divides by all seeds, failed ones included.
  std::printf("%-8s | median HV %.4f  worst HV %.4f  mean front %.1f  evals/s %.2e\n", name, median,
              hv.front(), static_cast<double>(front_size) / seeds, static_cast<double>(evals) / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const int seeds = argc > 1 ? std::atoi(argv[1]) : 10;
  // Population and iterations are fixed text, not read from the solvers, so a change to the
  // settings has to be repeated here.
  std::printf("Single-objective, population 50, 100 iterations, %d seeds; per problem: median, worst "
              "best-fitness, evaluations/s\n",
              seeds);
  // Width 28 matches a cell of row: 9 + 1 + 9 + 1 + 8 characters.
  std::printf("%-8s | %-28s | %-28s | %-28s | %-28s | %-28s | %-28s\n", "solver",
              "sphere-10 [-5.12,5.12]", "sphere-10 [-100,100]",
              "rastrigin-10 [-5.12,5.12]", "rosenbrock-10 [-5,10]", "ackley-10 [-32.8,32.8]",
              "linear-20 [0,100] opt 0");
  row("TLBO", TLBOSolver{}, seeds);
  row("Jaya", JayaSolver{}, seeds);
  row("Rao1", RaoSolver{50, 100, 0}, seeds);
  row("Rao2", RaoSolver{50, 100, 1}, seeds);
  row("Rao3", RaoSolver{50, 100, 2}, seeds);
  row("SA", SASolver{}, seeds);
  row("HS", HSSolver{}, seeds);
  row("GA", GASolver{}, seeds);
  row("ABC", ABCSolver{}, seeds);
  row("Bat", BatSolver{}, seeds);
  row("GWO", GWOSolver{}, seeds);
  row("GSA", GSASolver{}, seeds);
  row("FPA", FPASolver{}, seeds);
  row("Cuckoo", CuckooSolver{}, seeds);
  row("Firefly", FireflySolver{}, seeds);
  std::printf("\nMulti-objective on ZDT1 (30 variables), population 50, 100 generations, %d seeds; "
              "hypervolume vs (1.1, 1.1), true front 0.8767\n",
              seeds);
  multi_row("NSGA2", NSGA2Solver{}, seeds);
  multi_row("MOTLBO", MOTLBOSolver{}, seeds);
  return 0;
}
