/**
 * The service's modules import one another in one direction: each is read only once what it
 * imports is whole, so a cycle leaves one of them reading the other's names before they exist.
 */
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const SRC = join(dirname(fileURLToPath(import.meta.url)), "..", "src");

/** Every module of the folder, with the modules of the folder it imports by value (type-only imports left out). */
function importsOf(folder: string): Map<string, string[]> {
  const modules = new Map<string, string[]>();
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.name.endsWith(".ts")) {
        const text = readFileSync(path, "utf8");
        const named = [...text.matchAll(/^(?:import|export)\s+(?!type\b)[^;]*?\sfrom\s+"(\.[^"]+)\.js";/gm)].map((m) => resolve(dirname(path), `${m[1]}.ts`));
        modules.set(path, named);
      }
    }
  };
  walk(folder);
  return modules;
}

/** The cycles among the modules, each as the path of modules round it, named from the folder. */
function cyclesOf(modules: Map<string, string[]>, folder: string): string[] {
  const cycles: string[] = [];
  const state = new Map<string, "open" | "done">();
  const stack: string[] = [];
  const visit = (module: string) => {
    state.set(module, "open");
    stack.push(module);
    for (const next of modules.get(module) ?? []) {
      if (state.get(next) === "open") cycles.push([...stack.slice(stack.indexOf(next)), next].map((m) => relative(folder, m)).join(" -> "));
      else if (!state.has(next)) visit(next);
    }
    stack.pop();
    state.set(module, "done");
  };
  for (const module of modules.keys()) if (!state.has(module)) visit(module);
  return cycles;
}

describe("the service's modules", () => {
  it("import one another without a cycle", () => {
    const modules = importsOf(SRC);
    expect(modules.size).toBeGreaterThan(20);
    expect(cyclesOf(modules, SRC)).toEqual([]);
  });

  it("finds a cycle where there is one", () => {
    const a = join(SRC, "a.ts");
    const b = join(SRC, "b.ts");
    expect(cyclesOf(new Map([[a, [b]], [b, [a]]]), SRC)).toEqual(["a.ts -> b.ts -> a.ts"]);
  });
});
