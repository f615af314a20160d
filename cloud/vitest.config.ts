import { defineConfig } from "vitest/config";

// One throwaway PostgreSQL cluster serves every test file, so files run one after another in one worker.
export default defineConfig({
  test: {
    include: ["test/**/*.test.ts"],
    globalSetup: ["test/globalSetup.ts"],
    fileParallelism: false,
    testTimeout: 20000,
    hookTimeout: 60000,
  },
});
