"""The benchmark's addresses, sizes and windows: the full run's and the quick trial's."""

import os

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
RELAY_HOST = harness.TERVAN_HOST  # Tervan and socat listen here
CHAT_HOST = harness.CHAT_HOST  # the chat server listens here

TARGETS = ("direct", "haproxy", "socat", "tervan")
RELAYS = ("haproxy", "socat")  # the plain TCP relays that Tervan is measured beside
# The latency step also measures Tervan while a monitoring client reads its /metrics at this interval.
POLLED_TARGET = "tervan_polled"
METRICS_POLL_SECONDS = 0.1
LATENCY_SIZES = (1, 10, 100, 1000)
IDLE_SIZES = (1, 100, 1000)
THROUGHPUT_SIZES = (1, 100)
RATE_PER_SERVER = 10.0
# The game-channel phase: mix rounds per game server per second (echowol.py's "mix"), names on IgnoreUsers.
CHANNEL = {"channel_servers": 1000, "channel_mix_per_second": 1.0}
IGNORED_NAMES = 50
DROPPED_PER_ROUND = 2  # each mix round's PRIVMSG and NOTICE
# Crowds arrive and leave at once while a bystander game server times its round trip this often.
CROWD = {"crowd_servers": 8000}
BYSTANDER_INTERVAL = 0.01
CROWD_GONE_SECONDS = 30.0  # at most this long for the relay to let go of a crowd that left
# The outage phase: the chat server at this address drops connects; the backup (the echo chat server) is live.
OUTAGE = {"outage_servers": 3000, "outage_wait_seconds": 300.0}
DROPPING_HOST = "127.0.0.3"
# The reload phase: Tervan looks at Tervan.cfg this often; the large file is near its size limit (1 MiB).
RELOAD_INTERVAL_SECONDS = 60.0
RELOAD = {"reload_bytes": 1040000, "reload_small_after": True}
# Raw echo at scale: fleets of these sizes against a chat server that writes back every byte.
ECHO_SCALE = {"echo_scale_sizes": [100, 300, 1000], "echo_scale_rate_per_server": 10.0,
              "echo_scale_warmup_seconds": 1.0, "echo_scale_seconds": 10.0}
# One line at a time: round trips of one game server, each line sent when the last one's echo came.
LOCKSTEP = {"lockstep_warmup_trips": 200, "lockstep_trips": 2000}
# Throughput is taken at several windows (lines in flight per connection); the best one counts.
FULL = {"warmup_seconds": 1.0, "paced_seconds": 10.0, "paced_seconds_single": 20.0, "idle_seconds": 5.0,
        "sweep_warmup_seconds": 0.5, "sweep_seconds": 2.0, "windows_single": [1, 10, 30, 100, 300, 1000],
        "windows_many": [1, 3, 10, 30, 100], "batch_lines": [1, 10, 100, 1000]}
# The scale phase (one large fleet at a slow pace) and the reconnect storms; shorter windows at this size.
SCALE = {"scale_servers": 10000, "scale_rate_per_server": 1.0, "scale_warmup_seconds": 2.0,
         "scale_seconds": 10.0, "storm_sizes": [1000, 10000]}
FULL.update(SCALE)
FULL.update(CHANNEL)
FULL.update(CROWD)
FULL.update(OUTAGE)
FULL.update(RELOAD)
FULL.update(ECHO_SCALE)
FULL.update(LOCKSTEP)
QUICK = dict(FULL, paced_seconds=3.0, paced_seconds_single=3.0, idle_seconds=2.0, sweep_seconds=1.0,
             scale_servers=1000, scale_seconds=3.0, storm_sizes=[100], crowd_servers=1000, outage_servers=300,
             outage_wait_seconds=60.0, reload_small_after=False,
             echo_scale_sizes=[100, 300], echo_scale_seconds=3.0)
QUIET_CHECK_SECONDS = 3.0  # before the run: how much CPU time other work takes
SETTLE_SECONDS = 1.0  # after the logins, before idle readings: the connect threads end
THREADS_SETTLE_SECONDS = 30.0  # at most this long for the connect threads of a large fleet to end
RECONNECT_SECONDS = 15.0  # Tervan's wait before it links again after the chat server dropped the link
STORM_SAMPLE_SECONDS = 0.1
AFTER_STORM_STALL_SECONDS = 30.0  # how long the lines sent right after a storm may take to come back
SCALE_STALL_SECONDS = 10.0  # how long the lines of the scale phase may take: slow is not lost
# Large fleets log in this many at a time: all 10,000 at once overrun the relay's listen queue (4,096 on
# Linux), and a connection that waits there for more than about a minute is reset by the kernel.
CONNECTS_AT_ONCE = 1000
OPEN_FILES_RESERVE = 64
TERVAN_LINES_AFTER_FAILURE = 12

