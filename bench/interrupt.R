# Latency of an interrupt and of a time limit on runs of long sequences:
# the time from SIGINT (sent by a helper process, which records when) to the
# return of the call, and from the end of setTimeLimit(elapsed = 1) to the
# return. Each uninterrupted run would take from tens of seconds to minutes.
# Target: every latency below one second. Median of 3 runs per case.
#
#   Rscript bench/interrupt.R        (or: make bench BENCH=bench/interrupt.R)

suppressMessages(library(veltris))
set.seed(1)
mk <- function(n, L) vlt_seq(matrix(sample(c("a", "b", "c", "d"), n * L, TRUE), n, L))

latency <- function(call, mode) {
  if (mode == "interrupt") {
    stamp <- tempfile()
    on.exit(unlink(stamp))
    system(sprintf("sh -c 'sleep 1; date +%%s.%%N > %s; kill -INT %d' &", stamp, Sys.getpid()))
    out <- tryCatch(eval(call), interrupt = function(e) "stopped")
    done <- as.numeric(Sys.time())
    if (!identical(out, "stopped")) return(NA_real_)
    Sys.sleep(0.1)
    done - as.numeric(readLines(stamp))
  } else {
    t0 <- as.numeric(Sys.time())
    out <- tryCatch({
      setTimeLimit(elapsed = 1, transient = TRUE)
      eval(call)
    }, error = function(e) if (grepl("time limit", conditionMessage(e))) "stopped" else stop(e))
    setTimeLimit()
    if (!identical(out, "stopped")) return(NA_real_)
    as.numeric(Sys.time()) - t0 - 1
  }
}

s <- mk(60, 10000)
p <- mk(2, 5000)
q <- mk(1600, 400)
cases <- list(
  list("om_path 60 x 10000, 1 thread", quote(vlt_dist(s, "om_path", threads = 1L))),
  list("om_path 60 x 10000, 4 threads", quote(vlt_dist(s, "om_path", threads = 4L))),
  list("om_context 60 x 10000, 4 threads", quote(vlt_dist(s, "om_context", threads = 4L))),
  list("twed 60 x 10000, 4 threads", quote(vlt_dist(s, "twed", threads = 4L))),
  list("subseq one pair 2 x 5000", quote(vlt_dist(p, "subseq", threads = 1L))),
  list("subseq 1600 x 400, 1 thread", quote(vlt_dist(q, "subseq", threads = 1L))),
  list("subseq 1600 x 400, 4 threads", quote(vlt_dist(q, "subseq", threads = 4L))))

cat(sprintf("%-36s %12s %12s\n", "case", "interrupt s", "time limit s"))
for (cs in cases) {
  li <- median(replicate(3, latency(cs[[2]], "interrupt")))
  lt <- median(replicate(3, latency(cs[[2]], "limit")))
  cat(sprintf("%-36s %12.3f %12.3f  %s\n", cs[[1]], li, lt,
              if (isTRUE(li < 1 && lt < 1)) "target met" else "TARGET MISSED"))
}
