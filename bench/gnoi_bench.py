#!/usr/bin/python3
"""Driver of gnoi_bench.sh, run inside the client namespace: RUNS traces of one path through
tracerouted-gnoi (Debian's grpcio, one channel) and as many by `trctl trace`, interleaved.
Prints the medians of the time to the first probe message (gNOI) or first hop line (trctl), of the
whole trace and of the time per probe after the first; then the front end's CPU per probe."""
import argparse
import statistics
import subprocess
import sys
import time


def gnoi_run(stub, pb, a):
    req = pb.TracerouteRequest(destination=a.dest, network_instance=a.instance,
                               do_not_resolve=True, wait=1000000000)
    t0 = time.monotonic()
    first = None
    probes = 0
    for r in stub.Traceroute(req, timeout=60):
        if r.hop:
            probes += 1
            if first is None:
                first = time.monotonic()
    return first - t0, time.monotonic() - t0, probes


def trctl_run(a):
    t0 = time.monotonic()
    p = subprocess.Popen([a.trctl, '--vrf', str(a.vrf), 'trace', '-w', '1', a.dest],
                         stdout=subprocess.PIPE, text=True, bufsize=1)
    first = None
    hops = 0
    for line in p.stdout:
        w = line.split()
        if w and w[0].isdigit():
            hops += 1
            if first is None:
                first = time.monotonic()
    p.wait()
    return first - t0, time.monotonic() - t0, 3 * hops


def cpu_seconds(pid):
    """User and system time of a process, from /proc (clock ticks of 1/100 s)."""
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / 100.0


def main():
    ap = argparse.ArgumentParser()
    for opt in ('--stubs', '--target', '--trctl', '--dest', '--instance'):
        ap.add_argument(opt, required=True)
    ap.add_argument('--vrf', type=int, required=True)
    ap.add_argument('--runs', type=int, default=21)
    ap.add_argument('--front-pid', type=int, required=True)
    a = ap.parse_args()
    sys.path.insert(0, a.stubs)
    import grpc
    from gnoi.system import system_pb2, system_pb2_grpc
    stub = system_pb2_grpc.SystemStub(grpc.insecure_channel(a.target))
    gnoi_run(stub, system_pb2, a)  # connects the channel; not counted
    g, t = [], []
    cpu0 = cpu_seconds(a.front_pid)
    for _ in range(a.runs):
        g.append(gnoi_run(stub, system_pb2, a))
        t.append(trctl_run(a))
    cpu = cpu_seconds(a.front_pid) - cpu0
    for name, rows in (('gnoi', g), ('trctl', t)):
        first = statistics.median(r[0] for r in rows) * 1e3
        whole = statistics.median(r[1] for r in rows) * 1e3
        probes = rows[0][2]
        per = statistics.median((r[1] - r[0]) / max(r[2] - (1 if name == 'gnoi' else 3), 1)
                                for r in rows) * 1e3
        print('%-5s runs %d  first %.2f ms  whole trace %.2f ms  probes %d  after the first: '
              '%.3f ms per probe' % (name, len(rows), first, whole, probes, per))
    print('tracerouted-gnoi CPU (user + system): %.1f us per probe streamed (%d probes)'
          % (cpu * 1e6 / sum(r[2] for r in g), sum(r[2] for r in g)))


if __name__ == '__main__':
    main()
