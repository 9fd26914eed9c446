import { expect, test, type Page } from "@playwright/test";
import { pointLocalAt, useDevDaemon } from "../lib/devDaemon";

// The tool windows on a phone: Search runs the plugins' own commands, and the SSH hosts and
// KeePass windows open compact, one pane at a time, with the way back to their list.
test.describe("the tool windows on a phone", () => {
  const daemon = useDevDaemon();

  async function search(page: Page, text: string, option: RegExp) {
    await page.setViewportSize({ width: 400, height: 800 });
    await pointLocalAt(page, daemon.base, { domRenderer: true });
    await page.goto("/");
    await expect(page.getByTestId("local-conn")).toHaveAttribute(
      "data-state",
      "connected",
    );
    await page
      .getByRole("navigation", { name: "Screens" })
      .getByRole("button", { name: "Search" })
      .click();
    const palette = page.getByRole("dialog", { name: "Command palette" });
    await palette.getByRole("combobox").fill(text);
    await palette.getByRole("option", { name: option }).click();
  }

  test("Browse entries opens the compact KeePass window: the tree, then the entry with Entries back", async ({
    page,
  }) => {
    await search(page, "browse entries", /Browse entries/);
    const win = page.getByRole("dialog", { name: "KeePass entries" });
    await expect(
      win.getByText("The KeePass database is locked."),
    ).toBeVisible();
    await win.getByRole("button", { name: "Unlock", exact: true }).click();
    const sheet = page.getByRole("dialog", { name: "Unlock Personal.kdbx" });
    await sheet.getByLabel("Master password").fill("correct horse");
    await sheet.getByRole("button", { name: "Unlock", exact: true }).click();
    const tree = win.getByRole("tree", { name: "Entries" });
    await expect(
      tree.getByRole("treeitem", { name: /^Build server/ }),
    ).toBeVisible();
    await page.screenshot({
      path: test.info().outputPath("phone-keepass-tree.png"),
    });
    await tree.getByRole("treeitem", { name: /^Build server/ }).click();
    const entry = win.getByRole("region", { name: "Build server" });
    await expect(entry).toBeVisible();
    // One pane at a time: the tree gives way to the entry.
    await expect(tree).toHaveCount(0);
    await page.screenshot({
      path: test.info().outputPath("phone-keepass-entry.png"),
    });
    await win.getByRole("button", { name: "Entries" }).click();
    await expect(win.getByRole("tree", { name: "Entries" })).toBeVisible();
  });

  test("Manage hosts opens the compact SSH hosts window: the list, then the host with Hosts back", async ({
    page,
  }) => {
    await search(page, "manage hosts", /Manage hosts/);
    const sheet = page.getByRole("dialog", { name: "Unlock the SSH vault" });
    await sheet.getByLabel("Vault passphrase").fill("blue lantern");
    await sheet.getByRole("button", { name: "Unlock", exact: true }).click();
    const hosts = page.getByRole("dialog", { name: "SSH hosts" });
    await expect(hosts.getByRole("button", { name: /^build/ })).toBeVisible();
    await page.screenshot({
      path: test.info().outputPath("phone-ssh-list.png"),
    });
    await hosts.getByRole("button", { name: /^build/ }).click();
    const pane = hosts.getByRole("region", { name: "build" });
    await expect(pane).toBeVisible();
    await expect(hosts.getByRole("button", { name: /^bastion/ })).toHaveCount(
      0,
    );
    await page.screenshot({
      path: test.info().outputPath("phone-ssh-host.png"),
    });
    await pane.getByRole("button", { name: "Hosts" }).click();
    await expect(hosts.getByRole("button", { name: /^bastion/ })).toBeVisible();
  });
});
