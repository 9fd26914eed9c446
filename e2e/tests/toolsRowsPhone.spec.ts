import { expect, test } from "@playwright/test";
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { loggedRequests, pointLocalAt, useDevDaemon } from "../lib/devDaemon";

// Settings > Tools on a phone in Chromium against the development daemon: the Tools row opens the
// page in a sheet, and Quillet's Sign in opens the daemon's sign-in page, whose visit signs the
// machine in; the rows follow the tree. With TARVO_TOOLS_SHOTS set, the pictures go there too.
test.describe("the Tools sheet on a phone", () => {
  const daemon = useDevDaemon();
  const shots = process.env.TARVO_TOOLS_SHOTS;

  const shot = async (page: import("@playwright/test").Page, name: string) => {
    const path = test.info().outputPath(name);
    await page.screenshot({ path });
    if (shots !== undefined) {
      mkdirSync(shots, { recursive: true });
      copyFileSync(path, join(shots, name));
    }
  };

  test("the Tools row opens the page, and Quillet signs in through the browser", async ({
    page,
    context,
  }) => {
    const tree = (await daemon.get("tree")) as Record<string, unknown>;
    await daemon.post("state", { ...tree, quillet: { status: "signed_out" } });
    await page.setViewportSize({ width: 400, height: 800 });
    await pointLocalAt(page, daemon.base);
    await page.goto("/");
    await expect(page.getByTestId("local-conn")).toHaveAttribute(
      "data-state",
      "connected",
    );
    await page
      .getByRole("navigation", { name: "Screens" })
      .getByRole("button", { name: "Settings" })
      .click();
    const list = page
      .getByTestId("phone-settings")
      .getByRole("region", { name: "Settings" });
    const row = list.getByRole("button", { name: /^Tools/ });
    // Nothing under the row until the Tools page has read the plugins.
    await expect(row).toHaveText("Tools");
    await row.click();
    const sheet = page.getByRole("dialog", { name: "Tools" });
    const quillet = sheet.getByRole("region", { name: "Quillet" });
    await expect(quillet.getByRole("status")).toHaveText("Not signed in");
    await expect(sheet.getByRole("list", { name: "Plugins" })).toContainText(
      "Task runner",
    );
    await shot(page, "phone-tools-sheet.png");

    // The daemon answers an address on its own loopback page; the browser opening it signs in.
    const opened = context.waitForEvent("page");
    await quillet.getByRole("button", { name: "Sign in" }).click();
    const browser = await opened;
    await browser.waitForLoadState();
    expect(new URL(browser.url()).pathname).toBe(
      "/__devdaemon/quillet/authorize",
    );
    await expect(browser.locator("body")).toHaveText(
      "Signed in to Quillet. You can close this tab.",
    );
    await browser.close();
    await expect(quillet.getByRole("status")).toHaveText(
      "Signed in, read-only",
    );
    expect(await loggedRequests(daemon, "quillet.sign_in")).toHaveLength(1);
    // No address was shown: the browser opened it.
    await expect(quillet.getByRole("textbox")).toHaveCount(0);

    // Signing out asks first; the tree follows.
    await quillet.getByRole("button", { name: "Sign out" }).click();
    const ask = page.getByRole("dialog", { name: "Sign out of Quillet?" });
    await ask.getByRole("button", { name: "Sign out" }).click();
    await expect(quillet.getByRole("status")).toHaveText("Not signed in");
    await sheet.getByRole("button", { name: "Close" }).click();
    // The row now holds the note the page read: the locked database's own summary.
    await expect(row).toContainText("Personal.kdbx is locked.");
    await shot(page, "phone-tools-row.png");
  });

  test("a sign-in address that is not a web address is neither opened nor shown", async ({
    page,
    context,
  }) => {
    await daemon.post("script", {
      quilletAuthorizeUrl: "javascript:alert(document.cookie)",
    });
    await pointLocalAt(page, daemon.base);
    await page.goto("/");
    await expect(page.getByTestId("local-conn")).toHaveAttribute(
      "data-state",
      "connected",
    );
    await page.keyboard.press("Control+,");
    await page.locator(".settings-nav-row", { hasText: "Tools" }).click();
    const quillet = page
      .locator('[data-panel="tools"]')
      .getByRole("region", { name: "Quillet" });
    const popups: string[] = [];
    context.on("page", (p) => popups.push(p.url()));
    await quillet.getByRole("button", { name: "Sign out" }).click();
    await page
      .getByRole("dialog", { name: "Sign out of Quillet?" })
      .getByRole("button", { name: "Sign out" })
      .click();
    await expect(quillet.getByRole("status")).toHaveText("Not signed in");
    await quillet.getByRole("button", { name: "Sign in" }).click();
    await expect(quillet.getByRole("alert")).toHaveText(
      "The machine sent a sign-in address this app will not open.",
    );
    await expect(
      quillet.getByRole("textbox", {
        name: "Open this address in your browser",
      }),
    ).toHaveCount(0);
    // The daemon still waits for a browser; none was opened.
    await expect(quillet.getByRole("status")).toHaveText(
      "Waiting for the browser",
    );
    expect(popups).toEqual([]);
  });
});
