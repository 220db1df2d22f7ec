/* The page side and the tally shared by both invoke benchmarks, so that Varnix and the floor are
   driven and timed alike. The page defines `calls` and `invoke(command, args)` (a promise of the
   answer) before the loop runs. */
#pragma once

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#define BENCH_INVOKE_WARM_UP 200
#define BENCH_INVOKE_CALLS 5000

#define BENCH_INVOKE_STR_(x) #x
#define BENCH_INVOKE_STR(x) BENCH_INVOKE_STR_(x)

/* Pings to warm up, "start", the timed pings, then "report" with the page's mean. */
#define BENCH_INVOKE_PAGE_LOOP                                                               \
    "(async () => {"                                                                         \
    "  for (let i = 0; i < " BENCH_INVOKE_STR(BENCH_INVOKE_WARM_UP) "; i++)"                 \
    "    await invoke('ping', { i });"                                                       \
    "  await invoke('start');"                                                               \
    "  const t = performance.now();"                                                         \
    "  for (let i = 0; i < calls; i++) await invoke('ping', { i });"                         \
    "  await invoke('report', { mean: (performance.now() - t) / calls });"                   \
    "})();"

static int bench_invoke_compare(const void* a, const void* b) {
    double x = *(const double*)a;
    double y = *(const double*)b;
    return (x > y) - (x < y);
}

/* Sorts ms and prints one line: count, median, p99, min, max. */
static inline void bench_invoke_summarize(const char* what, double* ms, size_t n) {
    if (n == 0) return;
    qsort(ms, n, sizeof *ms, bench_invoke_compare);
    size_t median = (size_t)(0.5 * (double)n);
    size_t p99 = (size_t)(0.99 * (double)n);
    if (p99 > n - 1) p99 = n - 1;
    printf("%-28s n=%zu  median %.3f ms  p99 %.3f ms  min %.3f ms  max %.3f ms\n", what, n, ms[median], ms[p99],
           ms[0], ms[n - 1]);
}
