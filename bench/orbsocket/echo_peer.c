/* The echo peer of the socket library's benchmarks: a UDP port that echoes, a UDP port that swallows and a TCP
 * port that echoes, all on 127.0.0.1. Prints "ports <udp> <silent> <tcp>" and runs until ended. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <uv.h>

/* Runs three sockets on one libuv loop in one thread, so the callbacks share the static data
   without locks. Whatever arrives is copied into a heap block that also holds the send request,
   and the completion callback frees that block. The ports are picked by the system and printed
   before the loop starts. */
static uv_loop_t* loop;
static uv_udp_t echo_udp, silent_udp;
static uv_tcp_t server;
/* Shared by both UDP sockets, which works because on_udp copies what it needs before it returns. */
static char udp_buf[65536];

static void alloc_udp(uv_handle_t* h, size_t s, uv_buf_t* b) { *b = uv_buf_init(udp_buf, sizeof(udp_buf)); }

/* The request must stay the first member: on_udp_sent frees the block through the request's
   address. */
typedef struct {
  uv_udp_send_t req;
  char data[];
} udp_echo_t;

static void on_udp_sent(uv_udp_send_t* req, int status) { free(req); }

static void on_udp(uv_udp_t* h, ssize_t n, const uv_buf_t* buf, const struct sockaddr* addr, unsigned flags) {
  /* libuv also calls with no data and no address when there is nothing left to read. */
  if (n <= 0 || !addr || h == &silent_udp)
    return;
  udp_echo_t* e = malloc(sizeof(udp_echo_t) + (size_t)n);
  memcpy(e->data, buf->base, (size_t)n);
  uv_buf_t out = uv_buf_init(e->data, (unsigned)n);
  /* If the send is refused its callback won't run, so the block is freed here. */
  if (uv_udp_send(&e->req, h, &out, 1, addr, on_udp_sent) != 0)
    free(e);
}

typedef struct {
  uv_write_t req;
  char data[];
} tcp_echo_t;

static void alloc_tcp(uv_handle_t* h, size_t s, uv_buf_t* b) { *b = uv_buf_init(malloc(s), (unsigned)s); }
static void on_written(uv_write_t* req, int status) { free(req); }
static void on_closed(uv_handle_t* h) { free(h); }

/* A count of 0 only means nothing to read just now, while a negative one is end of stream or an
   error. The buffer from alloc_tcp is freed in each case. */
static void on_read(uv_stream_t* s, ssize_t n, const uv_buf_t* buf) {
  if (n > 0) {
    tcp_echo_t* e = malloc(sizeof(tcp_echo_t) + (size_t)n);
    memcpy(e->data, buf->base, (size_t)n);
    uv_buf_t out = uv_buf_init(e->data, (unsigned)n);
    if (uv_write(&e->req, s, &out, 1, on_written) != 0)
      free(e);
  } else if (n < 0) {
    uv_close((uv_handle_t*)s, on_closed);
  }
  free(buf->base);
}

static void on_connection(uv_stream_t* srv, int status) {
  uv_tcp_t* c = malloc(sizeof(uv_tcp_t));
  uv_tcp_init(loop, c);
  if (uv_accept(srv, (uv_stream_t*)c) == 0) {
    uv_tcp_nodelay(c, 1);
    uv_read_start((uv_stream_t*)c, alloc_tcp, on_read);
  } else {
    /* An initialised handle must go through uv_close, and its memory may be freed only in the
       callback. */
    uv_close((uv_handle_t*)c, on_closed);
  }
}

static int port_of(uv_handle_t* h, int tcp) {
  struct sockaddr_in a;
  int len = sizeof(a);
  if (tcp)
    uv_tcp_getsockname((uv_tcp_t*)h, (struct sockaddr*)&a, &len);
  else
    uv_udp_getsockname((uv_udp_t*)h, (struct sockaddr*)&a, &len);
  return ntohs(a.sin_port);
}

int main(void) {
  loop = uv_default_loop();
  struct sockaddr_in any;
  uv_ip4_addr("127.0.0.1", 0, &any);
  uv_udp_init(loop, &echo_udp);
  uv_udp_init(loop, &silent_udp);
  uv_tcp_init(loop, &server);
  if (uv_udp_bind(&echo_udp, (struct sockaddr*)&any, 0) || uv_udp_bind(&silent_udp, (struct sockaddr*)&any, 0) ||
      uv_tcp_bind(&server, (struct sockaddr*)&any, 0) || uv_listen((uv_stream_t*)&server, 16, on_connection))
    return 1;
  uv_udp_recv_start(&echo_udp, alloc_udp, on_udp);
  uv_udp_recv_start(&silent_udp, alloc_udp, on_udp);
  printf("ports %d %d %d\n", port_of((uv_handle_t*)&echo_udp, 0), port_of((uv_handle_t*)&silent_udp, 0),
         port_of((uv_handle_t*)&server, 1));
  /* Output to a pipe is buffered, and uv_run below keeps going, so the reader would otherwise wait
     for the line. */
  fflush(stdout);
  return uv_run(loop, UV_RUN_DEFAULT);
}
