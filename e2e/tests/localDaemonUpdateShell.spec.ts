import { expect, test } from "@playwright/test";
import { spawn } from "node:child_process";
import { mkdirSync, rmSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { shellAvailable, startShell } from "../lib/shellDriver";
import { REAL_SHELL } from "../lib/tags";
import { waitFor } from "../lib/waits";

const INVOKE = `const [name, args, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
  window.__TARVO_IPC__.invoke(name, args).then((v) => done({ ok: v }), (e) => done({ err: e }));`;

// The local daemon update's commands in the real shell: no update has run, and whether one
// runs is read from the update lock that any process may hold.
test.describe("the local daemon update commands", { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), "needs build/shell/tarvo, WebKitWebDriver and a display");

  test("answer no update, follow the update lock, and refuse a lock they cannot test", async () => {
    const shell = await startShell();
    const folder = join(shell.home, "data", "tarvo");
    const lock = join(folder, "tarvo-update.lock");
    mkdirSync(folder, { recursive: true });
    const invoke = (name: string) => shell.executeAsync<{ ok?: unknown; err?: unknown }>(INVOKE, [name, {}]);
    try {
      expect(await invoke("local_daemon_update_status")).toEqual({ ok: null });
      expect(await invoke("local_daemon_update_running")).toEqual({ ok: false });

      // Another process holds the lock as an update helper does.
      const holder = spawn("/usr/bin/flock", ["--exclusive", lock, "sh", "-c", "echo held; exec cat"], {
        stdio: ["pipe", "pipe", "ignore"],
      });
      let said = "";
      holder.stdout!.on("data", (chunk: Buffer) => (said += chunk.toString()));
      await waitFor("the lock holder", async () => said, (text) => text.includes("held"));
      expect(await invoke("local_daemon_update_running")).toEqual({ ok: true });
      const ended = new Promise((resolve) => holder.once("exit", resolve));
      holder.stdin!.end();
      await ended;
      expect(await invoke("local_daemon_update_running")).toEqual({ ok: false });

      rmSync(lock);
      symlinkSync(join(shell.home, "elsewhere"), lock);
      const link = await invoke("local_daemon_update_running");
      expect(link.ok).toBeUndefined();
      expect(typeof link.err).toBe("string");
      expect(await invoke("local_daemon_update_status")).toEqual({ ok: null });
    } finally {
      await shell.close();
    }
  });
});
