#!/usr/bin/python3
"""A gNOI System.Traceroute client for the tests, on Debian's grpcio and the stubs generated
from the project's .proto. Prints one line per response, "-" for an empty text:
  first ADDRESS NAME HOPS PACKET_SIZE
  probe HOP ADDRESS NAME RTT_NS STATE ICMP_CODE
and at the end "status CODE message".

  gnoi_client.py --stubs DIR --target HOST:PORT (--request '{"destination": "198.18.4.2"}' |
      --raw 1202...)
      [--ca FILE [--cert FILE --key FILE] [--server-name NAME]] [--deadline S] [--cancel-after N]
"""
import argparse
import sys


def channel_of(grpc, a):
    if not a.ca:
        return grpc.insecure_channel(a.target)
    def read(path):
        with open(path, 'rb') as f:
            return f.read()
    creds = grpc.ssl_channel_credentials(
        root_certificates=read(a.ca),
        private_key=read(a.key) if a.key else None,
        certificate_chain=read(a.cert) if a.cert else None)
    options = [('grpc.ssl_target_name_override', a.server_name)] if a.server_name else []
    return grpc.secure_channel(a.target, creds, options)


def line_of(pb, r):
    def t(s):
        return s if s else '-'
    if r.destination_address or r.hops:
        return 'first %s %s %d %d' % (t(r.destination_address), t(r.destination_name), r.hops,
                                      r.packet_size)
    return 'probe %d %s %s %d %s %d' % (r.hop, t(r.address), t(r.name), r.rtt,
                                        pb.TracerouteResponse.State.Name(r.state), r.icmp_code)


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--stubs', required=True)
    p.add_argument('--target', required=True)
    p.add_argument('--request', help='the request as protobuf JSON')
    p.add_argument('--raw', help='the request as hexadecimal wire bytes, sent as they are')
    p.add_argument('--method', default='Traceroute', help='with --raw: the method of System')
    p.add_argument('--ca')
    p.add_argument('--cert')
    p.add_argument('--key')
    p.add_argument('--server-name')
    p.add_argument('--deadline', type=float, default=60.0)
    p.add_argument('--cancel-after', type=int, default=-1)
    a = p.parse_args()
    sys.path.insert(0, a.stubs)
    import grpc
    from google.protobuf import json_format
    from gnoi.system import system_pb2, system_pb2_grpc

    channel = channel_of(grpc, a)
    if a.raw is not None:
        raw = channel.unary_stream('/gnoi.system.System/' + a.method,
                                   request_serializer=lambda b: b,
                                   response_deserializer=system_pb2.TracerouteResponse.FromString)
        call = raw(bytes.fromhex(a.raw), timeout=a.deadline)
    else:
        req = json_format.Parse(a.request, system_pb2.TracerouteRequest())
        call = system_pb2_grpc.SystemStub(channel).Traceroute(req, timeout=a.deadline)
    n = 0
    try:
        for resp in call:
            print(line_of(system_pb2, resp), flush=True)
            n += 1
            if n == a.cancel_after:
                call.cancel()
        print('status %s %s' % (call.code().name, call.details()), flush=True)
    except grpc.RpcError as e:
        print('status %s %s' % (e.code().name, e.details()), flush=True)


if __name__ == '__main__':
    main()
