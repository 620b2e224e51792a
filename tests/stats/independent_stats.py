#!/usr/bin/env python3
"""Question statistics of a fixture, computed straight from their definitions.

The C++ analysis keeps running integer sums and fits the Rasch model by Newton steps; this
script recomputes every figure from the attempts' item scores directly (exact fractions where
the definition is a ratio of sums, a fixed-point fit and a bordered information matrix for
the Rasch model), so that the two agree only when both follow the definitions.

  independent_stats.py FIXTURE.json            print the expected figures
  independent_stats.py --write FIXTURE.json    write them to FIXTURE.expected.json
  independent_stats.py --check FIXTURE.json    exit 1 unless FIXTURE.expected.json is current
  independent_stats.py --generate SEED N K     print a random fixture (N attempts, K questions)
"""
import json
import math
import random
import statistics
import sys
from fractions import Fraction

DELETED = "File_Deleted"


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def live_questions(fx):
    qs = [q for q in fx["questions"] if q.get("test", fx["test"]) == fx["test"] and q["file"] != DELETED]
    return sorted(qs, key=lambda q: (q["sort"], q["id"]))


def attempts_of(fx, questions):
    """Each taken attempt of the test: user, score, and its item scores and choices by question."""
    live = {q["id"]: q for q in questions}
    out = []
    for a in fx["attempts"]:
        if a.get("test", fx["test"]) != fx["test"] or not a["taken"]:
            continue
        chosen = {}
        for qid, aid in a["chosen"]:
            if qid in live and qid not in chosen:
                chosen[qid] = aid
        items = {}
        for qid, aid in chosen.items():
            correct = {ans: ok for ans, ok in live[qid]["answers"]}
            items[qid] = 1 if correct.get(aid, False) else 0
        out.append({"user": a["user"], "score": a["score"], "chosen": chosen, "items": items,
                    "total": sum(items.values())})
    return out


def num(x):
    return None if x is None else float(x)


def pvar(xs):
    m = Fraction(sum(xs), len(xs))
    return sum((Fraction(x) - m) ** 2 for x in xs) / len(xs)


def pearson(xs, ys):
    n = len(xs)
    if n < 2:
        return None
    mx, my = Fraction(sum(xs), n), Fraction(sum(ys), n)
    sxy = sum((x - mx) * (y - my) for x, y in zip(xs, ys))
    sxx = sum((x - mx) ** 2 for x in xs)
    syy = sum((y - my) ** 2 for y in ys)
    if sxx == 0 or syy == 0:
        return None
    return float(sxy) / math.sqrt(float(sxx) * float(syy))


def alpha_of(rows):
    """Cronbach's alpha of the item-score rows (one list per attempt)."""
    k = len(rows[0]) if rows else 0
    if len(rows) < 2 or k < 2:
        return None
    totals = [sum(r) for r in rows]
    vt = pvar(totals)
    if vt == 0:
        return None
    vi = sum(pvar([r[i] for r in rows]) for i in range(k))
    return float(Fraction(k, k - 1) * (1 - vi / vt))


def esf(eps):
    g = [1.0]
    for e in eps:
        g = [(g[r] if r < len(g) else 0.0) + (e * g[r - 1] if r >= 1 else 0.0) for r in range(len(g) + 1)]
    return g


def solve(a, b):
    n = len(a)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[p] = m[p], m[c]
        for r in range(n):
            if r != c:
                f = m[r][c] / m[c][c]
                m[r] = [x - f * y for x, y in zip(m[r], m[c])]
    return [m[i][n] / m[i][i] for i in range(n)]


def rasch(patterns):
    """Conditional ML difficulties (sum 0) and standard errors of the 0/1 patterns' items."""
    k = len(patterns[0])
    s = [sum(p[i] for p in patterns) for i in range(k)]
    nr = [0] * (k + 1)
    for p in patterns:
        nr[sum(p)] += 1
    b = [0.0] * k

    def probs(b):
        eps = [math.exp(-x) for x in b]
        g = esf(eps)
        pi = [[0.0] * (k + 1) for _ in range(k)]
        for i in range(k):
            gi = esf([e for j, e in enumerate(eps) if j != i])
            for r in range(1, k):
                pi[i][r] = eps[i] * gi[r - 1] / g[r]
        return eps, g, pi

    for _ in range(100000):
        eps, g, pi = probs(b)
        e = [sum(nr[r] * pi[i][r] for r in range(1, k)) for i in range(k)]
        step = [math.log(e[i] / s[i]) for i in range(k)]
        b = [x + d for x, d in zip(b, step)]
        mean = sum(b) / k
        b = [x - mean for x in b]
        if max(abs(d) for d in step) < 1e-13:
            break
    else:
        return None
    eps, g, pi = probs(b)
    info = [[0.0] * k for _ in range(k)]
    for i in range(k):
        for j in range(k):
            for r in range(1, k):
                if i == j:
                    info[i][i] += nr[r] * pi[i][r] * (1 - pi[i][r])
                elif r >= 2:
                    gij = esf([x for t, x in enumerate(eps) if t not in (i, j)])
                    info[i][j] += nr[r] * (eps[i] * eps[j] * gij[r - 2] / g[r] - pi[i][r] * pi[j][r])
                else:
                    info[i][j] -= nr[r] * pi[i][r] * pi[j][r]
    # The covariance under sum-to-zero: the top left block of the bordered matrix's inverse.
    bordered = [row + [1.0] for row in info] + [[1.0] * k + [0.0]]
    se = []
    for i in range(k):
        unit = [0.0] * (k + 1)
        unit[i] = 1.0
        se.append(math.sqrt(solve(bordered, unit)[i]))
    return b, se


def expected(fx):
    questions = live_questions(fx)
    attempts = attempts_of(fx, questions)
    k = len(questions)
    scores = [min(100, max(0, a["score"])) for a in attempts if a["score"] is not None]
    test = {"id": fx["test"], "attempts": len(attempts), "questions": k}
    complete = [a for a in attempts if k > 0 and len(a["items"]) == k]
    test["complete_attempts"] = len(complete)
    n = len(scores)
    test["mean"] = num(Fraction(sum(scores), n)) if n else None
    test["median"] = float(statistics.median(scores)) if n else None
    test["sd"] = statistics.stdev(scores) if n >= 2 else None
    test["skewness"] = test["kurtosis"] = None
    if n >= 3:
        m = Fraction(sum(scores), n)
        m2 = sum((x - m) ** 2 for x in scores) / n
        m3 = sum((x - m) ** 3 for x in scores) / n
        m4 = sum((x - m) ** 4 for x in scores) / n
        if m2 > 0:
            g1 = float(m3) / float(m2) ** 1.5
            test["skewness"] = g1 * math.sqrt(n * (n - 1)) / (n - 2)
            if n >= 4:
                g2 = float(m4 / m2 ** 2) - 3
                test["kurtosis"] = ((n + 1) * g2 + 6) * (n - 1) / ((n - 2) * (n - 3))
    rows = [[a["items"][q["id"]] for q in questions] for a in complete]
    test["alpha"] = alpha_of(rows)
    test["sem"] = None
    if test["alpha"] is not None:
        s = statistics.stdev([100 * Fraction(sum(r), k) for r in rows])
        test["sem"] = float(s) * math.sqrt(max(0.0, 1 - test["alpha"]))
    hist = [0] * 10
    for x in scores:
        hist[min(x // 10, 9)] += 1
    test["histogram"] = hist

    ranked = sorted(attempts, key=lambda a: (-a["total"], a["user"]))
    g = math.floor(Fraction(27 * len(attempts), 100) + Fraction(1, 2))
    upper = {a["user"] for a in ranked[:g]}
    lower = {a["user"] for a in ranked[len(ranked) - g:]} if g else set()

    # The Rasch fit: items alike over the complete attempts out, then attempts with every
    # fitted item right or wrong out, until nothing changes.
    fitted = [i for i in range(k) if complete and 0 < sum(r[i] for r in rows) < len(rows)]
    while True:
        if len(fitted) < 2:
            break
        pats = [[r[i] for i in fitted] for r in rows]
        pats = [p for p in pats if 0 < sum(p) < len(fitted)]
        keep = [i for j, i in enumerate(fitted) if pats and 0 < sum(p[j] for p in pats) < len(pats)]
        if keep == fitted:
            break
        fitted = keep
    difficulty = {}
    if len(fitted) >= 2:
        pats = [[r[i] for i in fitted] for r in rows]
        pats = [p for p in pats if 0 < sum(p) < len(fitted)]
        fit = rasch(pats)
        if fit:
            for j, i in enumerate(fitted):
                difficulty[i] = (fit[0][j], fit[1][j])

    out_questions = []
    for qi, q in enumerate(questions):
        took = [a for a in attempts if q["id"] in a["items"]]
        xs = [a["items"][q["id"]] for a in took]
        rest = [a["total"] - a["items"][q["id"]] for a in took]
        facility = Fraction(sum(xs), len(xs)) if xs else None
        disc = pearson(xs, rest)
        aid = None
        if len(complete) >= 2 and k >= 3:
            aid = alpha_of([[x for i, x in enumerate(r) if i != qi] for r in rows])
        answers = []
        for ans, ok in q["answers"]:
            who = [a for a in took if a["chosen"][q["id"]] == ans]
            answers.append({"id": ans, "correct": ok, "chosen": len(who),
                            "chosen_upper": sum(1 for a in who if a["user"] in upper),
                            "chosen_lower": sum(1 for a in who if a["user"] in lower)})
        flags = []
        if facility is not None and facility > Fraction(95, 100):
            flags.append("easy")
        if facility is not None and facility < Fraction(10, 100):
            flags.append("hard")
        if disc is not None and disc < 0:
            flags.append("negative discrimination")
        if disc is not None and 0 <= disc <= 0.15:
            flags.append("weak discrimination")
        if took and any(not a["correct"] and a["chosen"] == 0 for a in answers):
            flags.append("distractor never chosen")
        right = sum(r[qi] for r in rows)
        if complete and right in (0, len(rows)):
            flags.append("no variance")
        d = difficulty.get(qi)
        out_questions.append({"id": q["id"], "file": q["file"], "position": qi + 1, "attempts": len(took),
                              "facility": num(facility),
                              "sd": statistics.stdev(xs) if len(xs) >= 2 else None,
                              "discrimination": disc, "alpha_if_deleted": aid,
                              "rasch_difficulty": d[0] if d else None, "rasch_se": d[1] if d else None,
                              "answers": answers, "flags": flags})
    return {"test": test, "questions": out_questions}


def generate(seed, n, k):
    """A test of k questions (four answers, one right) taken by n attempts of spread ability,
    each question of its own difficulty."""
    rnd = random.Random(seed)
    questions = []
    for q in range(k):
        qid = 100 + q
        questions.append({"id": qid, "sort": q, "file": "q%d.htm" % (q + 1),
                          "answers": [[1000 + 4 * q + a, a == 0] for a in range(4)]})
    difficulty = [rnd.uniform(-1.5, 1.5) for _ in range(k)]
    attempts = []
    for u in range(n):
        theta = rnd.gauss(0, 1)
        chosen = []
        for q in range(k):
            p = 1 / (1 + math.exp(difficulty[q] - theta))
            a = 0 if rnd.random() < p else rnd.choice([1, 2, 3, None])
            chosen.append([100 + q, 0 if a is None else 1000 + 4 * q + a])
        right = sum(1 for q, a in chosen if (a - 1000) % 4 == 0 and a != 0)
        attempts.append({"user": 10 + u, "score": round(100 * right / k), "taken": True, "chosen": chosen})
    return {"test": 7, "questions": questions, "attempts": attempts}


def main(argv):
    if argv[:1] == ["--generate"]:
        print(json.dumps(generate(int(argv[1]), int(argv[2]), int(argv[3]))))
        return 0
    mode = argv[0] if argv[0] in ("--write", "--check") else None
    path = argv[1] if mode else argv[0]
    result = expected(load(path))
    text = json.dumps(result, indent=1, sort_keys=True) + "\n"
    target = path.rsplit(".json", 1)[0] + ".expected.json"
    if mode == "--write":
        with open(target, "w", encoding="utf-8") as f:
            f.write(text)
    elif mode == "--check":
        with open(target, encoding="utf-8") as f:
            stored = json.load(f)
        if not same(stored, json.loads(text)):
            print("%s is not what %s gives" % (target, path), file=sys.stderr)
            return 1
    else:
        sys.stdout.write(text)
    return 0


def same(a, b):
    if isinstance(a, float) or isinstance(b, float):
        return isinstance(a, (int, float)) and isinstance(b, (int, float)) and math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-9)
    if isinstance(a, dict):
        return isinstance(b, dict) and a.keys() == b.keys() and all(same(a[x], b[x]) for x in a)
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
