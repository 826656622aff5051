import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge, deferred, installFakeBridge, settle } from "../test/fakeBridge";
import { EventCode, MAX_QUEUE, UsageReporter, fourPartVersion } from "./usageReporter";

let bridge: FakeBridge;
let reporter: UsageReporter;

const sentCodes = () => bridge.callsOf("send_event_report").map((a) => a.m);

async function ready(r: UsageReporter) {
  await r.init();
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installFakeBridge()
    .on("generate_vorsk", "0123456789abcdef0123456789abcdef")
    .on("plugin:app|version", "1.2.18")
    .on("get_union_id_cmd", 4242)
    .on("send_event_report", 1);
  reporter = new UsageReporter();
});

afterEach(() => {
  reporter.destroy();
  vi.useRealTimers();
});

describe("fourPartVersion", () => {
  it.each([
    ["1.2.18", "1.2.18.0"],
    ["1.2.3.4.5", "1.2.3.4"],
    ["2", "2.0.0.0"],
    ["1.0.0.0", "1.0.0.0"],
  ])("%s → %s", (v, want) => expect(fourPartVersion(v)).toBe(want));
});

describe("init", () => {
  it("sends the report fields from the looked-up identity", async () => {
    await ready(reporter);
    reporter.reportEvent(EventCode.APP_START);
    reporter.reportOnline();
    await settle();
    expect(bridge.callsOf("send_event_report")).toEqual([
      { endpoint: "clientevent", v: "1.2.18.0", a: 701, u: 4242, p: "0123456789abcdef0123456789abcdef", m: 3 },
      { endpoint: "clientact", v: "1.2.18.0", a: 701, u: 4242, p: "0123456789abcdef0123456789abcdef", m: 1 },
    ]);
  });

  it("falls back when every lookup fails, and holds reports without a device id", async () => {
    bridge.fail("generate_vorsk", "nope").fail("plugin:app|version", "nope").fail("get_union_id_cmd", "nope");
    reporter.reportEvent(5);
    await ready(reporter);
    expect(reporter.version).toBe("1.0.0.0");
    expect(reporter.unionId).toBe(1111);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(sentCodes()).toEqual([]);
    await reporter.flushAll();
    expect(bridge.callsOf("send_event_report")).toEqual([
      { endpoint: "clientevent", v: "1.0.0.0", a: 701, u: 1111, p: "", m: 5 },
    ]);
  });

  it("sends what was queued before init with the first flush after it", async () => {
    reporter.reportEvent(13);
    reporter.reportEvent(14);
    await settle();
    expect(sentCodes()).toEqual([]);
    await ready(reporter);
    await vi.advanceTimersByTimeAsync(5000);
    expect(sentCodes()).toEqual([13, 14]);
  });
});

describe("flush", () => {
  it("retries a refused report once at the next flush, then drops it and goes on", async () => {
    bridge.script("send_event_report", [0, 0, 1]);
    await ready(reporter);
    reporter.reportEvent(57);
    reporter.reportEvent(58); // queued behind the refused head, flush already running
    await settle();
    expect(sentCodes()).toEqual([57]);
    expect(reporter.queue.map((r) => [r.m, r.retries])).toEqual([
      [57, 1],
      [58, 0],
    ]);
    await vi.advanceTimersByTimeAsync(5000);
    // Second refusal drops 57; 58 goes out in the same flush.
    expect(sentCodes()).toEqual([57, 57, 58]);
    expect(reporter.queue).toEqual([]);
  });

  it.each([
    ["a rejected call", "!network down"],
    ["an answer other than 1", 2],
    ["a non-number answer", "1"],
  ])("counts %s as not sent", async (_name, answer) => {
    bridge.script("send_event_report", [answer]);
    await ready(reporter);
    reporter.reportEvent(60);
    await settle();
    expect(reporter.queue.map((r) => r.retries)).toEqual([1]);
  });

  it("sends a report queued during a flush in that same flush, one at a time, in order", async () => {
    const first = deferred<number>();
    let inFlight = 0;
    let maxInFlight = 0;
    bridge.on("send_event_report", (a) => {
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      const done = a.m === 61 ? first.promise : Promise.resolve(1);
      return done.finally(() => inFlight--);
    });
    await ready(reporter);
    reporter.reportEvent(61);
    reporter.reportEvent(62);
    reporter.reportEvent(63);
    await settle();
    expect(sentCodes()).toEqual([61]);
    first.resolve(1);
    await settle();
    expect(sentCodes()).toEqual([61, 62, 63]);
    expect(maxInFlight).toBe(1);
  });

  it("never sends a report twice when the timer fires during a slow send", async () => {
    const slow = deferred<number>();
    bridge.script("send_event_report", [slow.promise, 1]);
    await ready(reporter);
    reporter.reportEvent(64);
    await vi.advanceTimersByTimeAsync(15_000); // three timer ticks while in flight
    slow.resolve(1);
    await settle();
    expect(sentCodes()).toEqual([64]);
  });

  it("keeps the queue bounded, dropping the oldest", async () => {
    bridge.fail("generate_vorsk", "no device");
    await ready(reporter);
    for (let i = 0; i < MAX_QUEUE + 50; i++) reporter.reportEvent(1000 + i);
    expect(reporter.queue).toHaveLength(MAX_QUEUE);
    expect(reporter.queue[0].m).toBe(1050);
  });
});

describe("flushAll", () => {
  it("sends every queued report once, in order, whatever the answers", async () => {
    bridge.script("send_event_report", [0, "!boom", 1]);
    bridge.fail("generate_vorsk", "no device"); // flush would hold them back
    await ready(reporter);
    reporter.reportEvent(4);
    reporter.reportEvent(7);
    reporter.reportEvent(65);
    await reporter.flushAll();
    expect(sentCodes()).toEqual([4, 7, 65]);
    expect(reporter.queue).toEqual([]);
  });

  it("waits for a running flush, and the timer cannot resend what it is sending", async () => {
    const held = [deferred<number>(), deferred<number>()];
    bridge.script("send_event_report", [held[0].promise, held[1].promise, 1]);
    await ready(reporter);
    reporter.reportEvent(66); // a flush takes it and waits
    reporter.reportEvent(67);
    const all = reporter.flushAll();
    await vi.advanceTimersByTimeAsync(100);
    held[0].resolve(1); // flush sends 67 next and waits again
    await vi.advanceTimersByTimeAsync(100);
    held[1].resolve(1);
    await vi.advanceTimersByTimeAsync(5000);
    await all;
    expect(sentCodes()).toEqual([66, 67]);
  });

  it("holds the running mark: a report queued while it sends cannot trigger a second send of its head", async () => {
    const held = deferred<number>();
    bridge.script("send_event_report", [0, held.promise, 1]);
    await ready(reporter);
    reporter.reportEvent(50); // refused once, stays queued
    await settle();
    const all = reporter.flushAll(10_000);
    await settle();
    reporter.reportEvent(99); // its flush must not pick up 50 again
    await vi.advanceTimersByTimeAsync(5000); // nor may the timer
    held.resolve(0);
    await all;
    expect(sentCodes()).toEqual([50, 50, 99]);
  });

  it("gives up after its budget when sends hang, so closing never waits long", async () => {
    bridge.on("send_event_report", () => new Promise(() => {}));
    bridge.fail("generate_vorsk", "no device");
    await ready(reporter);
    for (let i = 0; i < 5; i++) reporter.reportEvent(4);
    let finished = false;
    void reporter.flushAll(2000).then(() => (finished = true));
    await vi.advanceTimersByTimeAsync(1999);
    expect(finished).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(finished).toBe(true);
    expect(sentCodes()).toEqual([4]);
  });

  it("returns at once with nothing queued", async () => {
    await ready(reporter);
    let finished = false;
    void reporter.flushAll().then(() => (finished = true));
    await settle();
    expect(finished).toBe(true);
  });
});

describe("EventCode", () => {
  it("leaves 9 to 12 and 55 unused and ends at 75", () => {
    const codes = Object.values(EventCode) as number[];
    for (const unused of [9, 10, 11, 12, 55]) expect(codes).not.toContain(unused);
    expect(new Set(codes).size).toBe(codes.length);
    expect(Math.max(...codes)).toBe(75);
    expect(codes).toHaveLength(70);
  });
});
