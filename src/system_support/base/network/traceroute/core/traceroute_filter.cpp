// Kernel filters on a session's raw ICMP socket: only errors that quote the session's own probes.
#include <linux/filter.h>
#include <linux/icmp.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "traceroute_engine.h"
#include "traceroute_log.h"

namespace {

// Every raw ICMP socket gets a copy of every ICMP message of the host; without these filters a
// ping flood or another session's replies fill the queues and cost a read each.
constexpr uint32_t ICMP_PASSED = 1u << ICMP_DEST_UNREACH | 1u << ICMP_TIME_EXCEEDED;

// Passes a message only when its quoted UDP header carries source port 'port'. Offsets count from
// the outer IP header. A load beyond the end of the packet ends a classic BPF program with 0, so a
// message too short for any field read here is dropped, never misread.
constexpr size_t FILTER_LEN = 10;
std::array<sock_filter, FILTER_LEN> portProgram(uint16_t port) {
  return {{
      /* 0 X = outer header length  */ BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
      /* 1 A = quoted IP byte 0     */ BPF_STMT(BPF_LD | BPF_B | BPF_IND, 8),
      /* 2 A = quoted header length */ BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x0F),
      /* 3                          */ BPF_STMT(BPF_ALU | BPF_LSH | BPF_K, 2),
      /* 4 X = both lengths         */ BPF_STMT(BPF_ALU | BPF_ADD | BPF_X, 0),
      /* 5                          */ BPF_STMT(BPF_MISC | BPF_TAX, 0),
      /* 6 A = quoted source port   */ BPF_STMT(BPF_LD | BPF_H | BPF_IND, 8),
      /* 7                          */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, port, 0, 1),
      /* 8 ours: all of it          */ BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),
      /* 9 not ours                 */ BPF_STMT(BPF_RET | BPF_K, 0),
  }};
}

// Reads away what queued before the filters were in place; bounded, the mutex is held.
void drain(int sock) {
  uint8_t byte = 0;
  for (int i = 0; i < 4096; i++) {
    if (recv(sock, &byte, sizeof byte, MSG_DONTWAIT | MSG_TRUNC) < 0) return;
  }
}

}  // namespace

int traceRouteIcmpFilterAttach(int icmpSock, uint16_t udpPort) {
  icmp_filter types{~ICMP_PASSED};  // a set bit keeps that type out
  if (setsockopt(icmpSock, SOL_RAW, ICMP_FILTER, &types, sizeof types) != 0) {
    TR_LOG_CORE(4, "Error setting ICMP type filter - ignoring \n");
    return 1;
  }
  std::array<sock_filter, FILTER_LEN> prog = portProgram(udpPort);
  sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
  if (setsockopt(icmpSock, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog) != 0) {
    TR_LOG_CORE(4, "Error attaching ICMP port filter - ignoring \n");
    return 1;
  }
  drain(icmpSock);
  return 0;
}
