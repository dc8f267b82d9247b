#!/usr/bin/env python3
"""A test case as tools/callout-sweep sees one, for the sweep's own tests.

It writes what KARVONA_CALLOUT asked to $FAKE_CASE_LOG (case and move, one a
line) and ends as its site's file name says, printing what the switch and the
sanitizer would:
  clean     the move made, nothing reported
  found     a report while the engine call that made the move still runs
  leak      a leak of what the engine made
  hang      no end: it waits until it is killed, so a deadline of any length
            finds it
  held      the case Fake.ByValue holds the sender by value (the switch
            refuses the free); any other case makes the move cleanly
  unmade    every case holds the sender by value
  kept      a report from a later call; run again with the raise after the
            move, the teardown touches what went: the engine kept it
  handed    a report from a later call; run again, none: the case handed in
            what went
  handler   a report in a game's handler that a later engine call ran; run
            again, the teardown's engine call hands the handler what went
            again: the engine kept it
  ownhandler a report in a game's handler that a later engine call ran; run
            again, none: the case handed in what went
  caught    a report from a later call; run again, an engine call caught the
            switch's raise, the case went on and raised an exception of its
            own, and the teardown touches what went
"""
import os
import sys
import threading

site, call, move = os.environ["KARVONA_CALLOUT"].split(":", 1)[1].rsplit(":", 2)
case = next(a for a in sys.argv if a.startswith("--gtest_filter="))[len("--gtest_filter="):]
with open(os.environ["FAKE_CASE_LOG"], "a") as log:
    log.write(f"{case} {move}\n")
kind = site.split("/")[-1].split(".")[0]


def stack(*frames):
    return "".join(f"    #{i} 0x4a3f10 in {f}\n" for i, f in enumerate(frames)) + "\n"


def made():
    print(f"call-out switch: {move} at {site} #{call} frees TThing")
    print("call-out switch: the stack at the move:\n" +
          stack("FireEvent platform/fmx/FireEvent.h:80:3", f"TThing::Load {site}:1",
                "Body tests/fake/FakeTest.cpp:10:3") +
          "call-out switch: end of the stack at the move")


def report(*frames):
    print("==1==ERROR: AddressSanitizer: heap-use-after-free on address 0x1\n"
          "READ of size 8 at 0x000000000001 thread T0\n" + stack(*frames) +
          "SUMMARY: AddressSanitizer: heap-use-after-free in TThing::Load")


def refuse():
    print(f"call-out switch: refused {move} at {site} #{call}: the case holds TThing by value; the handler runs")


again = move.endswith("+raise")
if kind == "hang":
    made()
    sys.stdout.flush()
    threading.Event().wait()
elif kind in ("held", "unmade") and move != "raise" and (kind == "unmade" or case == "Fake.ByValue"):
    refuse()
elif kind == "found":
    made()
    report(f"TThing::Load lib/{kind}.cpp:2:5", "Body tests/fake/FakeTest.cpp:10:3")
    sys.exit(1)
elif kind == "leak":
    made()
    print("==1==ERROR: LeakSanitizer: detected memory leaks\n\n"
          "Direct leak of 8 byte(s) in 1 object(s) allocated from:\n" +
          stack("operator new(unsigned long)", "TThing::Create lib/leak.cpp:5:3", "Body tests/fake/FakeTest.cpp:3:1") +
          "SUMMARY: LeakSanitizer: 8 byte(s) leaked in 1 allocation(s).")
    sys.exit(23)
elif kind in ("kept", "handed") and move != "raise":
    made()
    if again:
        print('unknown file: Failure\nC++ exception with description '
              f'"call-out switch: the case gives way after its move at {site}" thrown in the test body.')
        if kind == "kept":
            report("TOwner::~TOwner lib/kept.cpp:30:5", "Fixture::~Fixture tests/fake/FakeTest.cpp:25:3")
        sys.exit(1)
    report("TOwner::Count lib/kept.cpp:20:5", "Body tests/fake/FakeTest.cpp:12:3")
    sys.exit(1)
elif kind in ("handler", "ownhandler") and move != "raise":
    made()
    if again:
        print('unknown file: Failure\nC++ exception with description '
              f'"call-out switch: the case gives way after its move at {site}" thrown in the test body.')
        if kind == "handler":
            report("Handler tests/fake/FakeTest.cpp:5:5", "FireEvent platform/fmx/FireEvent.h:80:3",
                   f"TOwner::~TOwner lib/{kind}.cpp:30:5", "Fixture::~Fixture tests/fake/FakeTest.cpp:25:3")
        sys.exit(1)
    report("Handler tests/fake/FakeTest.cpp:5:5", "FireEvent platform/fmx/FireEvent.h:80:3",
           f"TOwner::Tell lib/{kind}.cpp:20:5", "Body tests/fake/FakeTest.cpp:12:3")
    sys.exit(1)
elif kind == "caught" and move != "raise":
    made()
    if again:
        print('unknown file: Failure\nC++ exception with description '
              '"EKarvonaLoaderException: no such model" thrown in the test body.')
    report("TOwner::Count lib/caught.cpp:20:5", "Body tests/fake/FakeTest.cpp:12:3" if not again else
           "Fixture::~Fixture tests/fake/FakeTest.cpp:25:3")
    sys.exit(1)
else:
    made()
