import { expect, test } from "@playwright/test";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { loggedRequests } from "../lib/devDaemon";
import {
  pressRail,
  rebootPage,
  shellAvailable,
  startShell,
  typeWhenEditable,
  waitFor,
  waitForTestId,
  type ShellSession,
} from "../lib/shellDriver";
import { useShellRig } from "../lib/shellRig";
import { REAL_SHELL } from "../lib/tags";

// Settings > Tools in the real shell against the development daemon: the SSH plugin's vault sync
// rows (a first sync confirms the remote, a sync waiting for review opens its details), the
// KeePass plugin's agent-saved logins removed while the database is locked, and the task
// runner's per-workspace value stored for that workspace. With TARVO_TOOLS_SHOTS set, each
// picture is also written there.
test.describe("the Tools page rows in the shell", { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), "needs build/shell/tarvo and a display");

  const rig = useShellRig();
  let shell: ShellSession | undefined;
  test.afterEach(async () => {
    await shell?.close();
    shell = undefined;
  });

  const shots = process.env.TARVO_TOOLS_SHOTS;
  async function shot(s: ShellSession, name: string): Promise<void> {
    await s.framesDrawn();
    const picture = await s.screenshot();
    writeFileSync(test.info().outputPath(name), picture);
    if (shots !== undefined) {
      mkdirSync(shots, { recursive: true });
      writeFileSync(join(shots, name), picture);
    }
  }
  const textOf = (s: ShellSession, selector: string) =>
    s.execute<string | null>(
      `return document.querySelector(arguments[0])?.textContent ?? null;`,
      [selector],
    );
  /** Clicks the enabled button of that text or accessible name inside `within`; false when none. */
  const press = (s: ShellSession, within: string, name: string) =>
    s.execute<boolean>(
      `const d = document.querySelector(arguments[0]);
       const b = d && [...d.querySelectorAll('button, [role="switch"]')].find(
         (x) => x.getAttribute('aria-label') === arguments[1] || x.textContent.trim() === arguments[1]
           || x.querySelector('.switch-label')?.textContent === arguments[1]);
       const ready = !!b && !b.disabled && b.getAttribute('aria-disabled') !== 'true';
       if (ready) b.click();
       return ready;`,
      [within, name],
    );
  const tap = (s: ShellSession, what: string, within: string, name: string) =>
    waitFor(
      what,
      () => press(s, within, name),
      (ok) => ok,
    );
  const dialog = (name: string) => `[role="dialog"][aria-label="${name}"]`;
  const VAULT = '[aria-label="Sync across machines"]';
  const pickRow = (s: ShellSession, title: string) =>
    waitFor(
      `the ${title} row`,
      () =>
        s.execute<boolean>(
          `const b = [...document.querySelectorAll('.tools-row-select')].find((x) => x.querySelector('.tools-row-title')?.textContent === arguments[0]);
           if (b) b.click();
           return !!b;`,
          [title],
        ),
      (ok) => ok,
    );

  test("vault sync, agent-saved logins and a workspace value", async () => {
    test.setTimeout(240_000);
    const local = await rig.daemon();
    await local.post("ssh", { sync_remote: "git.example.net" });
    shell = await startShell();
    await rebootPage(shell, local.base);
    await waitForTestId(shell, "local-conn", { state: "connected" });
    const s = shell;

    // The vault opens from the rail's SSH window, as a person would.
    await pressRail(s, "ssh");
    await waitFor(
      "the unlock sheet",
      () => textOf(s, dialog("Unlock the SSH vault")),
      (t) => t?.includes("Vault passphrase") === true,
    );
    await typeWhenEditable(
      s,
      `${dialog("Unlock the SSH vault")} input[type="password"]`,
      "blue lantern\uE007",
    );
    await waitFor(
      "the hosts window",
      () => textOf(s, dialog("SSH hosts")),
      (t) => t?.includes("unlocked") === true,
    );
    await tap(s, "the window Close", dialog("SSH hosts"), "Close");
    await waitFor(
      "the hosts window closed",
      () => textOf(s, dialog("SSH hosts")),
      (t) => t === null,
    );

    await s.click('[data-rail="settings"]');
    await waitFor(
      "the Tools row",
      () =>
        s.execute<boolean>(
          `const r = [...document.querySelectorAll('.settings-nav-row')].find((x) => x.textContent.trim().startsWith('Tools'));
           if (r) r.click();
           return !!r;`,
        ),
      (ok) => ok,
    );
    await pickRow(s, "SSH");
    await waitFor(
      "the vault status",
      () => textOf(s, `${VAULT} [role="status"]`),
      (t) => t === "Not synced yet",
    );

    // A first sync asks to confirm the remote, then syncs naming it.
    await tap(s, "Sync now", VAULT, "Sync now");
    await tap(
      s,
      "the confirm Sync",
      dialog("Sync your SSH hosts with git.example.net?"),
      "Sync",
    );
    await waitFor(
      "the synced status",
      () => textOf(s, `${VAULT} [role="status"]`),
      (t) => t === "Synced just now, pushed",
    );
    const syncs = async () =>
      (
        await loggedRequests<{ action: string; confirm_remote?: string }>(
          local,
          "ssh.vault.sync",
        )
      )
        .map((r) => r.params)
        .filter((p) => p.action !== "status");
    expect(await syncs()).toEqual([
      { action: "sync" },
      { action: "sync", confirm_remote: "git.example.net" },
    ]);

    // A sync the daemon holds for review: the status in the warning tone, the details open.
    await local.post("ssh", {
      sync_outcome: {
        outcome: "needs_review",
        reach_changed: [
          {
            host: "build",
            loosening: true,
            fields: [{ field: "jump_host", loosening: true }],
          },
        ],
        added: [{ kind: "host", name: "lab" }],
        renamed: [{ from: "web", to: "web-1" }],
        warnings: ["remote_older"],
      },
    });
    await tap(s, "Sync now again", VAULT, "Sync now");
    await waitFor(
      "the review status",
      () => textOf(s, `${VAULT} [role="status"]`),
      (t) =>
        t === "Waiting for your review: 1 host would be reachable more widely",
    );
    await waitFor(
      "the open details",
      () => textOf(s, `${VAULT} .tools-vault-details`),
      (t) =>
        t?.includes("build (jump_host)") === true && t.includes("web to web-1"),
    );
    await s.execute(`document.querySelector(arguments[0]).scrollIntoView();`, [
      VAULT,
    ]);
    await shot(s, "tools-vault-sync.png");

    // KeePass stays locked: its agents' groups are listed and one is removed.
    await pickRow(s, "KeePass");
    const LOGINS = '[aria-label="Agent-saved logins"]';
    await waitFor(
      "the agent-saved logins",
      () => textOf(s, LOGINS),
      (t) =>
        t?.includes("The KeePass database is locked.") === true &&
        t.includes("Demo"),
    );
    await s.execute(`document.querySelector(arguments[0]).scrollIntoView();`, [
      LOGINS,
    ]);
    await shot(s, "tools-agent-logins.png");
    await tap(s, "Remove Demo", LOGINS, "Remove Demo");
    await tap(
      s,
      "the confirm Remove",
      dialog("Remove the agent logins of Demo?"),
      "Remove",
    );
    await waitFor(
      "the group gone",
      () => textOf(s, LOGINS),
      (t) => t?.includes("Demo") === false,
    );
    expect(
      (await loggedRequests(local, "keepass.agent_groups.remove")).map(
        (r) => r.params,
      ),
    ).toEqual([{ workspace_id: "w_demo" }]);

    // The task runner's per-workspace value goes to the workspace picked.
    await pickRow(s, "Task runner");
    const WORKSPACE = '[aria-label="In this workspace"]';
    await waitFor(
      "the workspace form",
      () => textOf(s, WORKSPACE),
      (t) => t?.includes("Run on open") === true,
    );
    await tap(s, "Run on open", WORKSPACE, "Run on open");
    await waitFor(
      "the stored value",
      () =>
        s.execute<string | null>(
          `return document.querySelector(arguments[0] + ' [role="switch"]')?.getAttribute('aria-checked') ?? null;`,
          [WORKSPACE],
        ),
      (v) => v === "true",
    );
    const stored = (await loggedRequests(local, "plugins.settings")).map(
      (r) => r.params,
    );
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({
      plugin: "tasks",
      workspace_values: { run_on_open: true },
    });
    expect(typeof stored[0]!.workspace_id).toBe("string");
    await s.execute(`document.querySelector(arguments[0]).scrollIntoView();`, [
      WORKSPACE,
    ]);
    await shot(s, "tools-workspace.png");

    // The Quillet rows above the list, on this machine.
    await s.execute(
      `document.querySelector('[data-panel="tools"]').scrollIntoView();`,
    );
    await waitFor(
      "the Quillet status",
      () => textOf(s, '[aria-label="Quillet"] [role="status"]'),
      (t) => t === "Signed in, read-only",
    );
    await shot(s, "tools-quillet.png");
  });
});
