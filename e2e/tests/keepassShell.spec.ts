import { expect, test } from "@playwright/test";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  openAgentSession,
  pressRail,
  shellAvailable,
  typeWhenEditable,
  type ShellSession,
} from "../lib/shellDriver";
import { REAL_SHELL } from "../lib/tags";
import { useTwoMachines } from "../lib/twoMachines";
import { waitFor } from "../lib/waits";

// The KeePass window in the real shell with two machines holding copies of "Team.kdbx": the rail
// opens it locked, the master password unlocks the copy it reads, the picker lists the database
// on both machines, and the strip moves the window to the other copy. With TARVO_KEEPASS_SHOTS
// set, each step's picture is also written there.
test.describe("the KeePass window in the shell", { tag: REAL_SHELL }, () => {
  test.skip(
    !shellAvailable(),
    "needs build/shell/tarvo, WebKitWebDriver and a display",
  );
  const startTwo = useTwoMachines({ keepassFile: "Team.kdbx" });
  const shots = process.env.TARVO_KEEPASS_SHOTS;
  const KEEPASS = '[role="dialog"][aria-label="KeePass entries"]';

  /** Pictures, a dialog's text and presses by name, in the shell's page. */
  function steps(s: ShellSession) {
    const shot = async (name: string) => {
      await s.framesDrawn();
      const picture = await s.screenshot();
      writeFileSync(test.info().outputPath(name), picture);
      if (shots !== undefined) writeFileSync(join(shots, name), picture);
    };
    const dialogText = (name: string) =>
      s.execute<string | null>(
        `return document.querySelector('[role="dialog"][aria-label="' + arguments[0] + '"]')?.textContent ?? null;`,
        [name],
      );
    const windowText = () => dialogText("KeePass entries");
    const press = (name: string, within = KEEPASS) =>
      s.execute<boolean>(
        `const d = document.querySelector(arguments[0]);
         const b = d && [...d.querySelectorAll('button, [role="treeitem"], [role="radio"], [role="option"]')].find(
           (x) => x.getAttribute('aria-label') === arguments[1] || x.textContent === arguments[1] || (x.getAttribute('role') === 'treeitem' && x.textContent.startsWith(arguments[1])));
         const ready = !!b && !b.disabled;
         if (ready) b.click();
         return ready;`,
        [within, name],
      );
    /** Presses a control once it is there and enabled. */
    const tap = (what: string, name: string, within = KEEPASS) =>
      waitFor(
        what,
        () => press(name, within),
        (ok) => ok,
      );
    return { shot, dialogText, windowText, press, tap };
  }

  /** The rail opens the window locked; the master password opens the copy it reads. */
  async function unlockWindow(two: Awaited<ReturnType<typeof startTwo>>) {
    const s = two.shell;
    const { windowText, tap } = steps(s);
    await pressRail(two.shell, "keepass");
    await tap("the Unlock button", "Unlock");
    await waitFor(
      "the unlock sheet",
      () =>
        s.execute<boolean>(
          `return !!document.querySelector('[role="dialog"][aria-label="Unlock Team.kdbx"] input')`,
        ),
      (ok) => ok,
    );
    await typeWhenEditable(
      s,
      '[role="dialog"][aria-label="Unlock Team.kdbx"] input[type="password"]',
      "correct horse\uE007",
    );
    await waitFor(
      "the tree",
      windowText,
      (t) => t?.includes("Mail account") === true,
    );
  }

  test("unlocks, shows an entry and the editor, and switches copies through the strip", async () => {
    test.setTimeout(240_000);
    const two = await startTwo();
    await two.boot();
    await two.connected();
    const s = two.shell;
    const { shot, windowText, press, tap } = steps(s);

    await pressRail(two.shell, "keepass");
    await waitFor(
      "the locked window",
      windowText,
      (t) =>
        t?.includes("Team.kdbx is locked on") === true ||
        t?.includes("The KeePass database is locked.") === true,
    );
    await shot("keepass-locked.png");
    await tap("the Unlock button", "Unlock");
    await waitFor(
      "the unlock sheet",
      () =>
        s.execute<boolean>(
          `return !!document.querySelector('[role="dialog"][aria-label="Unlock Team.kdbx"] input')`,
        ),
      (ok) => ok,
    );
    await typeWhenEditable(
      s,
      '[role="dialog"][aria-label="Unlock Team.kdbx"] input[type="password"]',
      "correct horse\uE007",
    );
    await waitFor(
      "the tree",
      windowText,
      (t) => t?.includes("Mail account") === true,
    );
    await tap("the entry row", "Build server");
    await waitFor(
      "the entry",
      windowText,
      (t) => t?.includes("Create SSH host") === true,
    );
    // The unlock's own "plugins.changed" frame masks every value it finds shown; on a busy
    // machine it can land after the first reveal, so a masked value is revealed again.
    await waitFor(
      "the revealed value",
      async () => {
        await press("Reveal Password");
        return windowText();
      },
      (t) => t?.includes("build-pass-2291") === true,
    );
    await shot("keepass-entry.png");

    await tap("Edit", "Edit");
    await tap("Generate", "Generate");
    await waitFor(
      "the generator",
      windowText,
      (t) => t?.includes("Generate password") === true,
    );
    await tap("a generated password", "Generate password");
    await shot("keepass-editor.png");
    await tap("Cancel", "Cancel");
    await waitFor(
      "the entry again",
      windowText,
      (t) => t?.includes("Create SSH host") === true,
    );

    // The picker lists the one database on both machines; the strip offers both copies.
    await waitFor(
      "the picker",
      () =>
        s.execute<boolean>(
          `const b = document.querySelector('[role="dialog"][aria-label="KeePass entries"] button[aria-haspopup="listbox"]');
       if (b) b.click();
       return !!b;`,
        ),
      (ok) => ok,
    );
    await waitFor(
      "the picker list",
      () =>
        s.execute<string | null>(
          `return document.querySelector('[role="listbox"][aria-label="KeePass database"]')?.textContent ?? null;`,
        ),
      (t) => t?.includes("Team.kdbx") === true,
    );
    await shot("keepass-picker.png");
    await s.execute(
      `document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`,
    );
    const radios = await s.execute<string[]>(
      `return [...document.querySelectorAll('[role="dialog"][aria-label="KeePass entries"] [role="radio"]')].map((r) => r.textContent ?? '')`,
    );
    expect(radios).toHaveLength(2);
    const other = await s.execute<string>(
      `return [...document.querySelectorAll('[role="dialog"][aria-label="KeePass entries"] [role="radio"]')].find((r) => r.getAttribute('aria-checked') !== 'true')?.textContent ?? ''`,
    );
    await tap("the other copy", other);
    // The other copy is still locked: the window reads from it now.
    await waitFor(
      "the other machine locked",
      windowText,
      (t) => t?.includes(`Team.kdbx is locked on ${other}.`) === true,
    );
    await shot("keepass-strip.png");
  });

  test("Create SSH host opens the SSH window seeded from the entry, its linked fields drawn as chips", async () => {
    test.setTimeout(240_000);
    const two = await startTwo();
    await two.boot();
    await two.connected();
    const s = two.shell;
    const { shot, dialogText, tap } = steps(s);
    await unlockWindow(two);
    await tap("the entry row", "Build server");
    await tap("Create SSH host", "Create SSH host");
    await waitFor(
      "the SSH unlock sheet",
      () =>
        s.execute<boolean>(
          `return !!document.querySelector('[role="dialog"][aria-label="Unlock the SSH vault"] input[type="password"]')`,
        ),
      (ok) => ok,
    );
    await typeWhenEditable(
      s,
      '[role="dialog"][aria-label="Unlock the SSH vault"] input[type="password"]',
      "blue lantern\uE007",
    );
    const HOSTS = '[role="dialog"][aria-label="SSH hosts"]';
    await waitFor(
      "the seeded Add with its chips",
      () => dialogText("SSH hosts"),
      (t) =>
        t?.includes("Linked to the KeePass entry Build server") === true &&
        t.includes("Build server / URL host") === true &&
        t.includes("Build server / Password") === true,
    );
    expect(
      await s.execute<boolean>(
        `return !!document.querySelector(arguments[0] + ' input[value="build.example.net"]');`,
        [HOSTS],
      ),
    ).toBe(false);
    await shot("ssh-from-keepass.png");
    await tap("Save", "Save", HOSTS);
    await waitFor(
      "the saved host",
      () =>
        s.execute<boolean>(
          `return !!document.querySelector(arguments[0] + ' section[aria-label="Build server"]');`,
          [HOSTS],
        ),
      (ok) => ok,
    );
    // The stored host is listed, its links read back, and nothing is left to save.
    await waitFor(
      "the stored links",
      () => dialogText("SSH hosts"),
      (t) =>
        t?.includes("Vault3") === true &&
        t.includes("Build server / URL host") &&
        !t.includes("Save or discard your changes first."),
    );
    await shot("ssh-linked-host.png");
  });

  test("the typing card on this machine reads its value from the other machine's copy, held until it is unlocked there", async () => {
    test.setTimeout(240_000);
    const two = await startTwo();
    // This machine has no database: the card reads from the paired machine's Team.kdbx.
    await two.local.post("keepass", { state: "none" });
    await two.boot();
    await two.connected();
    const s = two.shell;
    const CARD = '[data-testid="plugin-call-card"]';
    const { shot, dialogText, tap } = steps(s);
    const cardText = () =>
      s.execute<string | null>(
        `return document.querySelector(arguments[0])?.textContent ?? null;`,
        [CARD],
      );
    await openAgentSession(s, "local");
    const entry = "Personal/Email/Mail account";
    await two.local.post("agent/ask", {
      pane_id: "p_agent",
      asks: [
        {
          kind: "plugin_call",
          plugin: "terminal",
          tool: "terminal_type_secret",
          command_line: `Claude wants to type the password of KeePass entry ${entry} into shell when it shows any password prompt, read from the KeePass database on another machine`,
          fields: [
            { label: "Entry", value: entry },
            { label: "Field", value: "password" },
            { label: "Pane", value: "shell" },
            { label: "Prompt", value: "any password prompt" },
          ],
          decisions: ["allow_once", "deny"],
          secret_supply: { source: "keepass", entry, field: "password" },
        },
      ],
    });
    await s.typeInto(
      '[data-testid="agent-pane"] textarea[aria-label="Message"]',
      "log in\uE007",
    );
    await waitFor(
      "the card held while the far copy is locked",
      cardText,
      (t) =>
        /KeePass on .* is locked/.test(t ?? "") &&
        t?.includes("FromTeam.kdbx on ") === true,
    );

    await shot("keepass-card-held.png");
    await tap("the card's Unlock", "Unlock", CARD);
    await waitFor(
      "the unlock sheet asking for the master password",
      () => dialogText("Unlock Team.kdbx"),
      (t) => t?.includes("Master password") === true,
    );
    await typeWhenEditable(
      s,
      '[role="dialog"][aria-label="Unlock Team.kdbx"] input[type="password"]',
      "correct horse",
    );
    await tap(
      "the sheet's Unlock",
      "Unlock",
      '[role="dialog"][aria-label="Unlock Team.kdbx"]',
    );
    await waitFor(
      "the unlock sheet closed",
      () => dialogText("Unlock Team.kdbx"),
      (t) => t === null,
    );
    await waitFor(
      "the card free",
      cardText,
      (t) => t !== null && !/is locked/.test(t),
    );
    await shot("keepass-card-unlocked.png");
    await tap("Allow", "Allow once", CARD);
    await waitFor("the card answered", cardText, (t) => t === null);
    await shot("keepass-card-allowed.png");
    const answers = (await two.local.post("agent/answers", {
      pane_id: "p_agent",
    })) as {
      supplied: { served_by: { machine_id: string; name: string } }[];
    };
    expect(answers.supplied).toHaveLength(1);
    expect(answers.supplied[0]?.served_by.machine_id).toBe(two.remoteId);
    // The far machine read it once, for this machine's card.
    const far = (await two.remote.post("keepass", {})) as {
      typing: { entry: string; field: string }[];
    };
    expect(far.typing).toEqual([
      expect.objectContaining({ entry, field: "password" }),
    ]);
  });
});
