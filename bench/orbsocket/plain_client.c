/* What a host would write on plain libuv instead of the socket library, doing the same work and bookkeeping:
 *   udp <port> <count> <size> <window>   messages with a cookie, resent on 3/5/7 s until their echo cancels them
 *   tcp <port> <count>                   round trips of 1 KiB
 *   pending <port> <count> <ms>          <count> messages waiting on their own resend timers for <ms>
 * With "serial" after the udp arguments, one datagram is in flight at a time and the rest wait in order; with
 * "posted" after the tcp arguments, every write, every read request and every read's completion is a call
 * posted to the loop, one call per wake-up: the shapes the socket library keeps, as the floor beside it.
 * Prints "rate <per second>" or "cpu <seconds>". */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <uv.h>

static uv_loop_t* loop;
static struct sockaddr_in peer;
static const int kSchedule[3] = {3000, 5000, 7000};

/* ---- udp: cookie table, a 100 ms check for resends ---- */
typedef struct {
  char* data;
  int length;
  uint64_t due;
  int attempt;
  int live;
} pending_t;

static uv_udp_t udp;
static uv_timer_t check;
static pending_t* table;
static uint32_t count, size, window, next_cookie = 1, done;
static uint64_t started;
static char recv_buf[65536];

typedef struct {
  uv_udp_send_t req;
} send_t;

/* serial: datagrams waiting behind the one in flight, in order */
static int serial, in_flight;
static uv_buf_t* waiting;
static size_t waiting_head, waiting_tail, waiting_cap;

static void send_now(uv_buf_t b);
static void on_sent(uv_udp_send_t* req, int status) {
  free(req);
  if (!serial)
    return;
  in_flight = 0;
  if (waiting_head != waiting_tail)
    send_now(waiting[waiting_head++ % waiting_cap]);
}

static void send_now(uv_buf_t b) {
  send_t* s = malloc(sizeof(send_t));
  if (uv_udp_send(&s->req, &udp, &b, 1, (struct sockaddr*)&peer, on_sent) != 0) {
    free(s);
    return;
  }
  in_flight = 1;
}

static void transmit(pending_t* p) {
  uv_buf_t b = uv_buf_init(p->data, (unsigned)p->length);
  if (!serial || !in_flight) {
    send_now(b);
    return;
  }
  if (waiting_tail - waiting_head == waiting_cap) {
    size_t cap = waiting_cap ? waiting_cap * 2 : 256;
    uv_buf_t* grown = malloc(cap * sizeof(uv_buf_t));
    for (size_t i = 0; waiting_head + i < waiting_tail; ++i)
      grown[i] = waiting[(waiting_head + i) % waiting_cap];
    waiting_tail -= waiting_head;
    waiting_head = 0;
    free(waiting);
    waiting = grown;
    waiting_cap = cap;
  }
  waiting[waiting_tail++ % waiting_cap] = b;
}

static void send_next(void) {
  if (next_cookie > count)
    return;
  uint32_t cookie = next_cookie++;
  pending_t* p = &table[cookie];
  p->data = malloc(size);
  memset(p->data, 'x', size);
  memcpy(p->data, &cookie, sizeof(cookie));
  p->length = (int)size;
  p->attempt = 0;
  p->due = uv_now(loop) + kSchedule[0];
  p->live = 1;
  transmit(p);
}

static void on_check(uv_timer_t* t) {
  uint64_t now = uv_now(loop);
  for (uint32_t c = done + 1; c < next_cookie && c <= count; ++c) {
    pending_t* p = &table[c];
    if (!p->live || now < p->due)
      continue;
    if (++p->attempt >= 3) {
      p->live = 0;
      free(p->data);
      ++done;
      continue;
    }
    p->due = now + kSchedule[p->attempt];
    transmit(p);
  }
}

static void alloc_udp(uv_handle_t* h, size_t s, uv_buf_t* b) { *b = uv_buf_init(recv_buf, sizeof(recv_buf)); }

static void on_udp(uv_udp_t* h, ssize_t n, const uv_buf_t* buf, const struct sockaddr* addr, unsigned flags) {
  if (n < (ssize_t)sizeof(uint32_t))
    return;
  uint32_t cookie;
  memcpy(&cookie, buf->base, sizeof(cookie));
  if (cookie == 0 || cookie > count || !table[cookie].live)
    return;
  table[cookie].live = 0;
  free(table[cookie].data);
  if (++done == count) {
    double secs = (double)(uv_hrtime() - started) / 1e9;
    printf("rate %f\n", count / secs);
    uv_stop(loop);
    return;
  }
  send_next();
}

static int run_udp(void) {
  table = calloc(count + 1, sizeof(pending_t));
  uv_udp_init(loop, &udp);
  struct sockaddr_in any;
  uv_ip4_addr("0.0.0.0", 0, &any);
  uv_udp_bind(&udp, (struct sockaddr*)&any, 0);
  uv_udp_recv_start(&udp, alloc_udp, on_udp);
  uv_timer_init(loop, &check);
  uv_timer_start(&check, on_check, 100, 100);
  started = uv_hrtime();
  for (uint32_t i = 0; i < window; ++i)
    send_next();
  return uv_run(loop, UV_RUN_DEFAULT) < 0;
}

/* ---- tcp: 1 KiB round trips ---- */
static uv_tcp_t tcp;
static uv_connect_t connect_req;
static uv_write_t write_req;
static char payload[1024];
static char tcp_buf[65536];
static size_t echoed;

/* posted: calls run one per wake-up of an async handle, in posting order */
static int posted;
static uv_async_t calls;
typedef void (*call_fn)(void);
static call_fn queue[8];
static unsigned queue_head, queue_tail;
static void post(call_fn fn) {
  queue[queue_tail++ % 8] = fn;
  uv_async_send(&calls);
}
static void on_calls(uv_async_t* a) {
  if (queue_head == queue_tail)
    return;
  call_fn fn = queue[queue_head++ % 8];
  if (queue_head != queue_tail)
    uv_async_send(&calls);
  fn();
}

static void write_one(void);
static void start_read(void);
static void on_written(uv_write_t* req, int status) {}
static void alloc_tcp(uv_handle_t* h, size_t s, uv_buf_t* b) { *b = uv_buf_init(tcp_buf, sizeof(tcp_buf)); }
static void read_done(void) {
  if (echoed < sizeof(payload)) {
    post(start_read);
    return;
  }
  echoed = 0;
  if (++done == count) {
    printf("rate %f\n", count / ((double)(uv_hrtime() - started) / 1e9));
    uv_stop(loop);
    return;
  }
  if (posted) {
    post(write_one);
    post(start_read);
  } else {
    write_one();
  }
}
static void on_read(uv_stream_t* s, ssize_t n, const uv_buf_t* buf) {
  if (n <= 0)
    return;
  echoed += (size_t)n;
  if (!posted) {
    if (echoed >= sizeof(payload))
      read_done();
    return;
  }
  uv_read_stop(s);
  post(read_done);
}
static void start_read(void) { uv_read_start((uv_stream_t*)&tcp, alloc_tcp, on_read); }
static void write_one(void) {
  uv_buf_t b = uv_buf_init(payload, sizeof(payload));
  uv_write(&write_req, (uv_stream_t*)&tcp, &b, 1, on_written);
}
static void on_connect(uv_connect_t* req, int status) {
  if (status != 0) {
    uv_stop(loop);
    return;
  }
  uv_tcp_nodelay(&tcp, 1);
  started = uv_hrtime();
  if (posted) {
    post(write_one);
    post(start_read);
    return;
  }
  start_read();
  write_one();
}
static int run_tcp(void) {
  memset(payload, 'y', sizeof(payload));
  uv_tcp_init(loop, &tcp);
  uv_async_init(loop, &calls, on_calls);
  uv_tcp_connect(&connect_req, &tcp, (struct sockaddr*)&peer, on_connect);
  return uv_run(loop, UV_RUN_DEFAULT) < 0;
}

/* ---- pending: one timer per waiting message ---- */
typedef struct {
  uv_timer_t timer;
  char* data;
  int attempt;
} waiting_t;
static uv_timer_t stop_timer;

static void on_resend(uv_timer_t* t) {
  waiting_t* w = (waiting_t*)t;
  pending_t p = {w->data, (int)size, 0, 0, 1};
  if (++w->attempt < 3) {
    transmit(&p);
    uv_timer_start(&w->timer, on_resend, kSchedule[w->attempt], 0);
  }
}
static void on_stop(uv_timer_t* t) {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  double cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  printf("cpu %f\n", cpu);
  fflush(stdout);
  exit(0);
}
static int run_pending(uint64_t ms) {
  size = 64;
  uv_udp_init(loop, &udp);
  struct sockaddr_in any;
  uv_ip4_addr("0.0.0.0", 0, &any);
  uv_udp_bind(&udp, (struct sockaddr*)&any, 0);
  waiting_t* all = calloc(count, sizeof(waiting_t));
  for (uint32_t i = 0; i < count; ++i) {
    all[i].data = malloc(size);
    memset(all[i].data, 'p', size);
    pending_t p = {all[i].data, (int)size, 0, 0, 1};
    transmit(&p);
    uv_timer_init(loop, &all[i].timer);
    uv_timer_start(&all[i].timer, on_resend, kSchedule[0], 0);
  }
  uv_timer_init(loop, &stop_timer);
  uv_timer_start(&stop_timer, on_stop, ms, 0);
  return uv_run(loop, UV_RUN_DEFAULT) < 0;
}

int main(int argc, char** argv) {
  if (argc < 4)
    return 2;
  loop = uv_default_loop();
  uv_ip4_addr("127.0.0.1", atoi(argv[2]), &peer);
  count = (uint32_t)atoi(argv[3]);
  if (!strcmp(argv[1], "udp") && argc >= 6) {
    size = (uint32_t)atoi(argv[4]);
    window = (uint32_t)atoi(argv[5]);
    serial = argc >= 7 && !strcmp(argv[6], "serial");
    return run_udp();
  }
  if (!strcmp(argv[1], "tcp")) {
    posted = argc >= 5 && !strcmp(argv[4], "posted");
    return run_tcp();
  }
  if (!strcmp(argv[1], "pending") && argc >= 5)
    return run_pending((uint64_t)atoi(argv[4]));
  return 2;
}
