import { expect, test, type Page } from "@playwright/test";
import { loggedRequests, pointLocalAt, useDevDaemon } from "../lib/devDaemon";

// The KeePass window in Chromium against the development daemon's keepass plugin: unlocked with
// the master password, browsed, a password revealed and copied (the clipboard toast), an entry
// edited and saved, a group made, renamed and deleted; a file changed on disk refused with the
// conflict banner and read again; and no secret in the daemon's request log.
const MASTER = "correct horse";
const TYPED_PIN = "pin 5521 typed";

test.describe("the KeePass window", () => {
  const daemon = useDevDaemon();

  async function openWindow(page: Page) {
    await page
      .context()
      .grantPermissions(["clipboard-read", "clipboard-write"]);
    await pointLocalAt(page, daemon.base, { domRenderer: true });
    await page.goto("/");
    await expect(page.getByTestId("local-conn")).toHaveAttribute(
      "data-state",
      "connected",
    );
    await page.getByRole("button", { name: "KeePass", exact: true }).click();
    const win = page.getByRole("dialog", { name: "KeePass entries" });
    await expect(
      win.getByText("The KeePass database is locked."),
    ).toBeVisible();
    await win.getByRole("button", { name: "Unlock", exact: true }).click();
    const sheet = page.getByRole("dialog", { name: "Unlock Personal.kdbx" });
    await sheet.getByLabel("Master password").fill("wrong one");
    await sheet.getByRole("button", { name: "Unlock", exact: true }).click();
    await expect(
      sheet.getByText("That is not the master password."),
    ).toBeVisible();
    await sheet.getByLabel("Master password").fill(MASTER);
    await sheet.getByRole("button", { name: "Unlock", exact: true }).click();
    await expect(win.getByText("unlocked", { exact: true })).toBeVisible();
    return win;
  }

  test("unlocks, browses, reveals, copies, edits, and makes, renames and deletes a group", async ({
    page,
  }) => {
    const win = await openWindow(page);
    await expect(
      page.getByRole("button", { name: "KeePass - unlocked" }),
    ).toBeVisible();
    await win.getByLabel("Filter by title, user name or group").fill("mail");
    const tree = win.getByRole("tree", { name: "Entries" });
    await tree.getByRole("treeitem", { name: /Mail account/ }).click();
    const entry = win.getByRole("region", { name: "Mail account" });
    await expect(entry.getByText("••••••••").first()).toBeVisible();
    await entry.getByRole("button", { name: "Reveal Password" }).click();
    await expect(entry.getByText("mail-pass-4417")).toBeVisible();
    await entry.getByRole("button", { name: "Hide Password" }).click();
    await expect(entry.getByText("mail-pass-4417")).toHaveCount(0);
    await entry.getByRole("button", { name: "Copy Password" }).click();
    await expect(page.getByText("Password of Mail account")).toBeVisible();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(
      "mail-pass-4417",
    );
    await entry.getByRole("button", { name: "Reveal One-time code" }).click();
    await expect(entry.getByText(/^\d{6}$/)).toBeVisible();
    await expect(entry.getByText(/^\d+ s$/)).toBeVisible();

    await entry.getByRole("button", { name: "Edit" }).click();
    const editor = win.getByRole("region", { name: "Edit entry" });
    await editor.getByLabel("URL").fill("ssh://mail.example.net:2200");
    await editor.getByRole("button", { name: "Add custom field" }).click();
    await editor.getByLabel("Field name").fill("PIN");
    await editor.getByLabel("Value of PIN").fill(TYPED_PIN);
    await editor.getByRole("button", { name: "Save" }).click();
    const saved = win.getByRole("region", { name: "Mail account" });
    await expect(saved.getByText("ssh://mail.example.net:2200")).toBeVisible();
    const [save] = await loggedRequests<{
      fields: { key: string; value?: string }[];
    }>(daemon, "keepass.entries.save");
    // The password nobody retyped is kept, so no value for it travels.
    expect(save?.params.fields.find((f) => f.key === "Password")).toEqual({
      key: "Password",
      protected: true,
    });

    await win.getByLabel("Filter by title, user name or group").fill("");
    await win.getByRole("button", { name: "New group" }).click();
    await win.getByLabel("New group name").fill("Travel");
    await win.getByRole("button", { name: "Create", exact: true }).click();
    await expect(tree.getByRole("treeitem", { name: "Travel" })).toBeVisible();
    await expect(win.getByText("In Personal / Email / Travel")).toBeVisible();
    await win.getByRole("button", { name: "Rename group" }).click();
    await win.getByLabel("Group name").fill("Trips");
    await win.getByRole("button", { name: "Rename", exact: true }).click();
    await expect(tree.getByRole("treeitem", { name: "Trips" })).toBeVisible();
    await win.getByRole("button", { name: "Delete group" }).click();
    await page
      .getByRole("dialog", { name: "Delete group Trips?" })
      .getByRole("button", { name: "Delete" })
      .click();
    // The group goes to the recycle bin, and the bar moves to its parent.
    await expect(
      win.getByText("In Personal / Email", { exact: true }),
    ).toBeVisible();
    await expect(tree.getByRole("treeitem", { name: "Trips" })).toHaveAttribute(
      "aria-level",
      "3",
    );

    const log = JSON.stringify(await loggedRequests(daemon));
    for (const secret of [MASTER, TYPED_PIN, "mail-pass-4417"])
      expect(log).not.toContain(secret);
  });

  test("a file changed on disk refuses the save; Reload reads it again and the save goes through", async ({
    page,
  }) => {
    const win = await openWindow(page);
    await win
      .getByRole("tree", { name: "Entries" })
      .getByRole("treeitem", { name: /^Bank ann/ })
      .click();
    await win
      .getByRole("region", { name: "Bank" })
      .getByRole("button", { name: "Edit" })
      .click();
    const editor = win.getByRole("region", { name: "Edit entry" });
    await editor.getByLabel("User name").fill("ann.smith");
    await daemon.post("keepass", { touch: true });
    await editor.getByRole("button", { name: "Save" }).click();
    const banner = editor
      .getByRole("alert")
      .filter({ hasText: "changed since it was read" });
    await expect(banner).toBeVisible();
    await banner.getByRole("button", { name: "Reload" }).click();
    await page
      .getByRole("dialog", { name: "Discard your changes?" })
      .getByRole("button", { name: "Discard" })
      .click();
    await win
      .getByRole("region", { name: "Bank" })
      .getByRole("button", { name: "Edit" })
      .click();
    await editor.getByLabel("User name").fill("ann.smith");
    await editor.getByRole("button", { name: "Save" }).click();
    await expect(
      win.getByRole("region", { name: "Bank" }).getByText("ann.smith"),
    ).toBeVisible();
  });

  test("Create SSH host opens the SSH window seeded from the entry, and its save names the entry", async ({
    page,
  }) => {
    const win = await openWindow(page);
    await win
      .getByRole("tree", { name: "Entries" })
      .getByRole("treeitem", { name: /^Build server/ })
      .click();
    const entry = win.getByRole("region", { name: "Build server" });
    await expect(
      entry.getByText("Opens the SSH host editor linked to this entry", {
        exact: false,
      }),
    ).toBeVisible();
    await entry.getByRole("button", { name: "Create SSH host" }).click();
    const sheet = page.getByRole("dialog", { name: "Unlock the SSH vault" });
    await sheet.getByLabel("Vault passphrase").fill("blue lantern");
    await sheet.getByRole("button", { name: "Unlock", exact: true }).click();
    const hosts = page.getByRole("dialog", { name: "SSH hosts" });
    const pane = hosts.getByRole("region", { name: "New host" });
    await expect(
      pane.getByText("Linked to the KeePass entry Build server", {
        exact: false,
      }),
    ).toBeVisible();
    await expect(pane.getByLabel("Name")).toHaveValue("Build server");
    await pane.getByRole("button", { name: "Save" }).click();
    await expect(
      hosts.getByRole("region", { name: "Build server", exact: true }),
    ).toBeVisible();
    const [save] = await loggedRequests<{ profile: Record<string, unknown> }>(
      daemon,
      "ssh.hosts.save",
    );
    expect(save?.params.profile).toMatchObject({
      name: "Build server",
      host: "build.example.net",
      port: 2222,
      user: "ci",
    });
  });

  test("a typing card read from the KeePass database is held while it is locked, unlocked there and allowed with the value", async ({
    page,
  }) => {
    await pointLocalAt(page, daemon.base);
    await page.goto("/");
    await page
      .locator('[data-testid="session-row"][data-tab="t_agent"]')
      .click();
    const pane = page.getByTestId("agent-pane");
    await expect(pane.getByTestId("agent-conn")).toHaveAttribute(
      "data-state",
      "connected",
    );
    const line =
      "Claude wants to type the password of KeePass entry Personal/Email/Mail account into shell when it shows any password prompt, read from the KeePass database on another machine";
    await daemon.post("agent/ask", {
      pane_id: "p_agent",
      asks: [
        {
          kind: "plugin_call",
          plugin: "terminal",
          tool: "terminal_type_secret",
          command_line: line,
          fields: [
            { label: "Entry", value: "Personal/Email/Mail account" },
            { label: "Field", value: "password" },
            { label: "Pane", value: "shell" },
            { label: "Prompt", value: "any password prompt" },
          ],
          decisions: ["allow_once", "deny"],
          secret_supply: {
            source: "keepass",
            entry: "Personal/Email/Mail account",
            field: "password",
          },
        },
      ],
    });
    const box = pane.getByRole("textbox", { name: "Message" });
    await box.fill("log in");
    await box.press("Enter");
    const card = pane
      .getByRole("group")
      .filter({ hasText: "wants to type the password" });
    await expect(card.getByText(/^KeePass on .* is locked$/)).toBeVisible();
    await page.screenshot({
      path: test.info().outputPath("keepass-card-held.png"),
    });
    // Escape closes the unlock sheet and leaves the card unanswered; Enter submits the sheet.
    await card.getByRole("button", { name: "Unlock", exact: true }).click();
    const sheet = page.getByRole("dialog", { name: "Unlock Personal.kdbx" });
    await sheet.getByLabel("Master password").press("Escape");
    await expect(sheet).toHaveCount(0);
    await expect(card.getByText(/^KeePass on .* is locked$/)).toBeVisible();
    await card.getByRole("button", { name: "Unlock", exact: true }).click();
    await sheet.getByLabel("Master password").fill(MASTER);
    await sheet.getByLabel("Master password").press("Enter");
    await expect(card.getByText(/is locked$/)).toHaveCount(0);
    await card.getByRole("button", { name: /Allow/ }).first().click();
    await expect(card).toHaveCount(0);
    const supplied = (await daemon.post("agent/answers", {
      pane_id: "p_agent",
    })) as { supplied: { served_by: { name: string } }[] };
    expect(supplied.supplied).toHaveLength(1);
    const log = JSON.stringify(await loggedRequests(daemon));
    expect(log).not.toContain("mail-pass-4417");
    expect(log).not.toContain(MASTER);
    await page.screenshot({
      path: test.info().outputPath("keepass-card-allowed.png"),
    });
  });
});
