/* A plain C sender/receiver pair over loopback UDP: two processes, each on a
 * core of its own, nothing but the socket calls. The yardstick for the raw
 * UDP rows of bench_quic, which run it in the same process run.
 *
 *   udp_pair MODE MIB WINDOW_KIB
 *     MODE        plain (sendmmsg/recvmmsg of 1200-byte datagrams) or gso
 *                 (54 x 1200 bytes per sendmsg with UDP_SEGMENT, read with
 *                 UDP_GRO into 64 KiB buffers)
 *     MIB         how much to send
 *     WINDOW_KIB  most bytes sent and not yet read; 0 sends flat out and
 *                 counts what arrives
 *
 * Prints one line "received sent elapsed_s cpu_s" (elapsed from the first
 * send to the last datagram read, cpu of both processes), or a reason on
 * stderr and exits 2. Every wait has a deadline. */
#define _GNU_SOURCE
#include <errno.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sched.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif
#ifndef UDP_GRO
#define UDP_GRO 104
#endif

enum { kPayload = 1200, kBatch = 32, kSegs = 54, kGroBatch = 16, kGroBuf = 65536 };
static const int64_t kDeadlineNs = 30LL * 1000000000;
static const int64_t kQuietNs = 100LL * 1000000;

struct shared {
  _Atomic int64_t got, sent, first_ns, last_ns;
  _Atomic int stop, reader_cpu;
};

static int64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

/* Pins the calling process to the core it runs on now, or to another one it
 * may use if that is `taken`; -1 when there are not two to choose from. The
 * same rule as the raw rows of bench_quic. */
static int pin_to_a_core(int taken) {
  cpu_set_t s;
  CPU_ZERO(&s);
  if (sched_getaffinity(0, sizeof s, &s) != 0 || CPU_COUNT(&s) < 2) return -1;
  int cpu = sched_getcpu();
  if (cpu < 0 || cpu == taken || !CPU_ISSET(cpu, &s)) {
    cpu = -1;
    for (int i = 1; i <= CPU_SETSIZE && cpu < 0; ++i) {
      const int c = (taken + i + CPU_SETSIZE) % CPU_SETSIZE;
      if (c != taken && CPU_ISSET(c, &s)) cpu = c;
    }
  }
  CPU_ZERO(&s);
  CPU_SET(cpu, &s);
  sched_setaffinity(0, sizeof s, &s);
  return cpu;
}

static void receiver(int rx, int gso, struct shared* sh) {
  static char buf[kGroBuf * kGroBatch];
  struct mmsghdr m[kGroBatch > kBatch ? kGroBatch : kBatch];
  struct iovec iov[kGroBatch > kBatch ? kGroBatch : kBatch];
  const int n_msgs = gso ? kGroBatch : kBatch;
  const size_t len = gso ? kGroBuf : kPayload;
  int64_t got = 0;
  while (!atomic_load(&sh->stop)) {
    for (int i = 0; i < n_msgs; ++i) {
      iov[i].iov_base = buf + (size_t)i * len;
      iov[i].iov_len = len;
      memset(&m[i], 0, sizeof m[i]);
      m[i].msg_hdr.msg_iov = &iov[i];
      m[i].msg_hdr.msg_iovlen = 1;
    }
    int n = recvmmsg(rx, m, (unsigned)n_msgs, MSG_WAITFORONE, NULL);
    if (n <= 0) continue; /* the receive timeout: look at stop again */
    for (int i = 0; i < n; ++i) got += m[i].msg_len;
    atomic_store(&sh->got, got);
    atomic_store(&sh->last_ns, now_ns());
  }
}

static int sender(int tx, int gso, int64_t total, int64_t window, struct shared* sh) {
  static char data[kPayload * kSegs];
  memset(data, 1, sizeof data);
  struct mmsghdr m[kBatch];
  struct iovec iov[kBatch];
  const int64_t deadline = now_ns() + kDeadlineNs;
  int64_t sent = 0;
  atomic_store(&sh->first_ns, now_ns());
  while (sent < total) {
    while (window > 0 && sent - atomic_load(&sh->got) > window) {
      if (now_ns() > deadline) return -1;
      sched_yield();
    }
    if (gso) {
      char ctrl[CMSG_SPACE(sizeof(uint16_t))];
      memset(ctrl, 0, sizeof ctrl);
      struct iovec v = {data, sizeof data};
      struct msghdr h;
      memset(&h, 0, sizeof h);
      h.msg_iov = &v;
      h.msg_iovlen = 1;
      h.msg_control = ctrl;
      h.msg_controllen = sizeof ctrl;
      struct cmsghdr* c = CMSG_FIRSTHDR(&h);
      c->cmsg_level = SOL_UDP;
      c->cmsg_type = UDP_SEGMENT;
      c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
      uint16_t seg = kPayload;
      memcpy(CMSG_DATA(c), &seg, sizeof seg);
      ssize_t n = sendmsg(tx, &h, 0);
      if (n > 0) sent += n;
    } else {
      for (int i = 0; i < kBatch; ++i) {
        iov[i].iov_base = data + (size_t)i * kPayload;
        iov[i].iov_len = kPayload;
        memset(&m[i], 0, sizeof m[i]);
        m[i].msg_hdr.msg_iov = &iov[i];
        m[i].msg_hdr.msg_iovlen = 1;
      }
      int n = sendmmsg(tx, m, kBatch, 0);
      if (n > 0) sent += (int64_t)n * kPayload;
    }
    atomic_store(&sh->sent, sent);
    if (now_ns() > deadline) return -1;
  }
  return 0;
}

static int reap(pid_t pid, int64_t deadline) {
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (r < 0) return 1;
    if (now_ns() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return 1;
    }
    usleep(1000);
  }
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s plain|gso MIB WINDOW_KIB\n", argv[0]);
    return 2;
  }
  const int gso = strcmp(argv[1], "gso") == 0;
  const int64_t total = atoll(argv[2]) << 20;
  const int64_t window = atoll(argv[3]) << 10;

  int rx = socket(AF_INET, SOCK_DGRAM, 0), tx = socket(AF_INET, SOCK_DGRAM, 0);
  int buf = 32 << 20, on = 1;
  setsockopt(rx, SOL_SOCKET, SO_RCVBUFFORCE, &buf, sizeof buf);
  setsockopt(tx, SOL_SOCKET, SO_SNDBUFFORCE, &buf, sizeof buf);
  if (gso && setsockopt(rx, SOL_UDP, UDP_GRO, &on, sizeof on) != 0) {
    fprintf(stderr, "no UDP_GRO\n");
    return 2;
  }
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x7f000001);
  socklen_t l = sizeof a;
  if (bind(rx, (struct sockaddr*)&a, sizeof a) != 0 || getsockname(rx, (struct sockaddr*)&a, &l) != 0 ||
      connect(tx, (struct sockaddr*)&a, sizeof a) != 0) {
    perror("socket setup");
    return 2;
  }
  struct timeval tv = {0, 20000};
  setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  struct shared* sh = mmap(NULL, sizeof *sh, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (sh == MAP_FAILED) return 2;
  memset(sh, 0, sizeof *sh);
  atomic_store(&sh->reader_cpu, -2);

  pid_t rpid = fork();
  if (rpid == 0) {
    atomic_store(&sh->reader_cpu, pin_to_a_core(-1));
    receiver(rx, gso, sh);
    _exit(0);
  }
  pid_t spid = fork();
  if (spid == 0) {
    const int64_t until = now_ns() + kQuietNs * 10;
    while (atomic_load(&sh->reader_cpu) == -2 && now_ns() < until) sched_yield();
    pin_to_a_core(atomic_load(&sh->reader_cpu));
    _exit(sender(tx, gso, total, window, sh) == 0 ? 0 : 1);
  }
  const int64_t deadline = now_ns() + kDeadlineNs + kQuietNs * 10;
  const int sender_rc = reap(spid, deadline);
  /* Wait until everything sent is read, or nothing has come for a while. */
  int64_t last = -1, since = now_ns();
  while (sender_rc == 0 && atomic_load(&sh->got) < atomic_load(&sh->sent) && now_ns() < deadline) {
    int64_t g = atomic_load(&sh->got);
    if (g != last) {
      last = g;
      since = now_ns();
    } else if (now_ns() - since > kQuietNs) {
      break;
    }
    usleep(1000);
  }
  atomic_store(&sh->stop, 1);
  const int receiver_rc = reap(rpid, now_ns() + 5LL * 1000000000);
  if (sender_rc != 0 || receiver_rc != 0) {
    fprintf(stderr, "udp_pair: %s did not finish in time (sent %lld, read %lld)\n",
            sender_rc ? "the sender" : "the receiver", (long long)atomic_load(&sh->sent),
            (long long)atomic_load(&sh->got));
    return 2;
  }
  if (atomic_load(&sh->got) == 0) {
    fprintf(stderr, "udp_pair: nothing arrived\n");
    return 2;
  }
  struct rusage ru;
  getrusage(RUSAGE_CHILDREN, &ru);
  const double cpu = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  const double elapsed = (atomic_load(&sh->last_ns) - atomic_load(&sh->first_ns)) / 1e9;
  printf("%lld %lld %.6f %.6f\n", (long long)atomic_load(&sh->got), (long long)atomic_load(&sh->sent), elapsed, cpu);
  return 0;
}
