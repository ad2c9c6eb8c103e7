"""Medians over alternating rounds of two commands timed by hyperfine.

Usage: round_medians.py PREFIX RUNS
Reads PREFIX.1.json .. PREFIX.RUNS.json (round 0 is the warm-up) and prints
the first command's and the second's median wall time, their ratio, then the
same for CPU time (user + system).
"""
import json
import statistics
import sys

prefix, runs = sys.argv[1], int(sys.argv[2])
rounds = [json.load(open(f"{prefix}.{r}.json"))["results"] for r in range(1, runs + 1)]


def median(command, measure):
    return statistics.median(measure(r[command]) for r in rounds)


def wall(result):
    return result["mean"]


def cpu(result):
    return result["user"] + result["system"]


first, second = median(0, wall), median(1, wall)
first_cpu, second_cpu = median(0, cpu), median(1, cpu)
print(f"{first:.2f} {second:.2f} {first / second:.2f} {first_cpu:.2f} {second_cpu:.2f} {first_cpu / second_cpu:.2f}")
