import { describe, expect, it } from "vitest";
import { Turns } from "../src/turns.js";

describe("the turns password hashing and data calls wait in", () => {
  // Each row adds items ("caller:item") in order to turns that hold `most`: what the adds refused, then the order they are taken in.
  it.each([
    { name: "callers take turns, each its oldest first", most: 10, adds: ["a:1", "a:2", "a:3", "b:1", "c:1"], refused: [], order: ["a:1", "b:1", "c:1", "a:2", "a:3"] },
    {
      name: "when full, the caller waiting with the most gives up its newest, until every caller waits with as much",
      most: 3,
      adds: ["a:1", "a:2", "a:3", "b:1", "c:1", "d:1", "b:2"],
      refused: ["a:3", "a:2", "d:1", "b:2"],
      order: ["a:1", "b:1", "c:1"],
    },
    { name: "a full queue of one caller refuses that caller", most: 2, adds: ["a:1", "a:2", "a:3", "b:1"], refused: ["a:3", "a:2"], order: ["a:1", "b:1"] },
    { name: "an item taken out of the line leaves its caller's others in place", most: 10, adds: ["a:1", "a:2", "b:1", "-a:1", "-b:1", "c:1"], refused: [], order: ["a:2", "c:1"] },
  ])("$name", ({ most, adds, refused, order }) => {
    const turns = new Turns<string>(most);
    const got = adds
      .map((item) => (item.startsWith("-") ? (turns.remove(item.slice(1).split(":")[0]!, item.slice(1)), null) : turns.add(item.split(":")[0]!, item)))
      .filter((r) => r !== null);
    expect(got).toEqual(refused);
    const taken: string[] = [];
    for (let item = turns.next(); item !== undefined; item = turns.next()) taken.push(item);
    expect(taken).toEqual(order);
    expect(turns.size).toBe(0);
  });

  it("pass over a caller whose oldest may not run yet, which keeps its place in the round", () => {
    const turns = new Turns<string>(10);
    for (const item of ["a:1", "a:2", "b:1", "c:1"]) turns.add(item.split(":")[0]!, item);
    expect(turns.next((item) => !item.startsWith("a"))).toBe("b:1");
    expect(turns.count("a")).toBe(2);
    expect([turns.next(), turns.next(), turns.next(), turns.next()]).toEqual(["a:1", "c:1", "a:2", undefined]);
  });
});
