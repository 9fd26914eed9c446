import { expect, test, type Page } from "@playwright/test";
import { loggedRequests, useDevDaemon } from "../lib/devDaemon";

// Sessions tied to each other against the development daemon: "Wait for…" attaches a sub-session
// and the hold banner follows its report; "Blocked by…" a settled session holds nothing; the
// priority menu sends a level or "none" and both lists sort; "Reference in…" adds a chip and
// sends nothing; a note is saved, edited from its banner and removed.

const daemon = useDevDaemon({ pointPage: true });

const activeRow = (page: Page, tab: string) =>
  page.locator(`[data-testid="active-row"][data-tab="${tab}"]`);
const picker = (page: Page, title: string) =>
  page.getByRole("dialog", { name: title });

async function menuOn(page: Page, tab: string, entry: string) {
  await activeRow(page, tab).click({ button: "right" });
  await page.getByRole("menuitem", { name: entry }).click();
}

test('"Wait for…" attaches a sub-session; its report readies the hold and Mark done resolves it', async ({
  page,
}) => {
  await page.goto("/");
  // The open session's row stays in the list while the filter hides sessions that only wait.
  await activeRow(page, "t_agent").click();
  await menuOn(page, "t_agent", "Wait for…");
  const dialog = picker(page, "agent waits for");
  const field = dialog.getByRole("combobox", { name: "Find a session" });
  await expect(field).toBeFocused();
  await field.fill("rev");
  await page.screenshot({
    path: test.info().outputPath("wait-for-picker.png"),
  });
  await field.press("Enter");
  await expect(dialog).toBeHidden();
  expect(
    (await loggedRequests(daemon, "pane.await.attach")).map((r) => r.params),
  ).toEqual([{ pane_id: "p_agent", target_pane_id: "p_review" }]);
  await expect(activeRow(page, "t_agent")).toContainText(
    "Waiting on 1 of 1 session",
  );
  const banner = page.getByRole("region", { name: "On hold" });
  await expect(banner).toContainText("On hold: waiting for 1 of 1 session");
  await expect(banner).toContainText("review");
  await page.screenshot({ path: test.info().outputPath("hold-banner.png") });

  await daemon.post("report", { pane_id: "p_review", status: "failed" });
  await expect(banner).toContainText(
    "All sessions finished. The results go to this session when it runs again.",
  );
  await expect(
    banner.getByRole("button", { name: "Stop waiting" }),
  ).toHaveCount(0);

  // A child still running offers its marks.
  await daemon.post("pane", {
    pane_id: "p_agent",
    set: {
      awaiting: {
        state: "holding",
        children: [
          {
            pane_id: "p_review",
            title: "review",
            status: "running",
            attempt: 2,
            attached: true,
          },
        ],
      },
    },
  });
  await banner.getByRole("button", { name: "Actions for review" }).click();
  await page.getByRole("menuitem", { name: "Mark done" }).click();
  await expect
    .poll(async () =>
      (await loggedRequests(daemon, "pane.await.resolve")).map((r) => r.params),
    )
    .toEqual([{ pane_id: "p_review", status: "done" }]);
});

test('"Blocked by…" a settled session says there is nothing to wait for', async ({
  page,
}) => {
  await daemon.post("pane", { pane_id: "p_review", set: { settled: true } });
  await page.goto("/");
  await menuOn(page, "t_agent", "Blocked by…");
  const dialog = picker(page, "agent is blocked by");
  await expect(
    dialog.getByRole("option", { name: /review, notes, Settled/ }),
  ).toBeVisible();
  await dialog.getByRole("combobox").fill("review");
  await dialog.getByRole("combobox").press("Enter");
  await expect(
    page.getByText("Already settled; nothing to wait for"),
  ).toBeVisible();
});

test('"Urgent" and "Unprioritized" send a level and "none", and the lists sort', async ({
  page,
}) => {
  await page.goto("/");
  const rows = page.locator('[data-testid="active-row"]');
  const treeOrder = () =>
    page
      .locator('.sidebar-projects [data-testid="session-row"]')
      .evaluateAll((all) => all.map((e) => e.getAttribute("data-tab")));
  await expect(activeRow(page, "t_review")).toBeVisible();
  const before = await treeOrder();
  expect(before.indexOf("t_notes")).toBeLessThan(before.indexOf("t_review"));
  await menuOn(page, "t_review", "Priority…");
  await page.getByRole("menuitemcheckbox", { name: "Urgent" }).click();
  await expect(
    activeRow(page, "t_review").getByTestId("priority-pill"),
  ).toHaveText("Urgent");
  await expect(
    activeRow(page, "t_review").getByTestId("priority-pill"),
  ).toHaveAttribute("title", "Urgent priority, set by you");
  await expect(rows.first()).toHaveAttribute("data-tab", "t_review");
  // The tree sorts its section too: the review session now leads the notes workspace.
  await expect
    .poll(async () => {
      const order = await treeOrder();
      return order.indexOf("t_review") < order.indexOf("t_notes");
    })
    .toBe(true);
  await page.screenshot({ path: test.info().outputPath("priority-pill.png") });
  await menuOn(page, "t_review", "Priority…");
  await page.screenshot({ path: test.info().outputPath("priority-menu.png") });
  await page.getByRole("menuitemcheckbox", { name: "Unprioritized" }).click();
  await expect(
    activeRow(page, "t_review").getByTestId("priority-pill"),
  ).toHaveCount(0);
  expect(
    (await loggedRequests(daemon, "pane.session_meta")).map((r) => r.params),
  ).toEqual([
    { pane_id: "p_review", priority: "urgent" },
    { pane_id: "p_review", priority: "none" },
  ]);
});

test("with the boost on, a usage event near the cache's expiry lifts the Claude row in both lists", async ({
  page,
}) => {
  await page.addInitScript(() =>
    localStorage.setItem("tarvo.cache.priorityBoost", "on"),
  );
  // The review session is saved "High": above the Claude row until the boost lifts it higher.
  await daemon.post("pane", {
    pane_id: "p_review",
    set: { priority: "high", priority_by: "user" },
  });
  // The agent's terminal works in the workspace's own checkout here, so the session sorts among
  // the workspace's sessions rather than under a worktree of its own.
  await daemon.post("pane", {
    pane_id: "p_build",
    set: { cwd: "/home/dev/demo" },
  });
  await page.goto("/");
  const rows = page.locator('[data-testid="active-row"]');
  const treeRows = page.locator(
    '.sidebar-projects [data-testid="session-row"][data-machine]',
  );
  await expect(activeRow(page, "t_agent")).toBeVisible();
  await expect(rows.first()).not.toHaveAttribute("data-tab", "t_agent");
  await expect(treeRows.first()).not.toHaveAttribute("data-tab", "t_agent");
  // The cache runs out in 20 s: inside the last stage of its window.
  await daemon.post("agent/event", {
    pane_id: "p_agent",
    events: [
      {
        type: "usage",
        cache_expires_at: Math.floor(Date.now() / 1000) + 20,
        cache_source: "statusline",
      },
    ],
  });
  const pill = activeRow(page, "t_agent").getByTestId("priority-pill");
  await expect(pill).toHaveText("Urgent, boosted");
  await expect(pill).toHaveAttribute(
    "title",
    /^Urgent until the prompt cache is refreshed or expires \(0:\d\d left\)\. Saved priority: none\.$/,
  );
  await expect(rows.first()).toHaveAttribute("data-tab", "t_agent");
  await expect(treeRows.first()).toHaveAttribute("data-tab", "t_agent");
  // The boost writes nothing.
  expect(await loggedRequests(daemon, "pane.session_meta")).toEqual([]);
});

test('"Reference in…" adds a chip and sends nothing', async ({ page }) => {
  await page.goto("/");
  await activeRow(page, "t_agent").click();
  await menuOn(page, "t_review", "Reference in…");
  const dialog = picker(page, "Reference review in");
  await expect(dialog.getByRole("option").first()).toHaveAccessibleName(
    /agent, demo/,
  );
  const before = (await daemon.get("requests")) as unknown[];
  await dialog.getByRole("combobox").press("Enter");
  await expect(
    page.getByRole("button", { name: /Remove reference to session review/ }),
  ).toBeVisible();
  const after = (await daemon.get("requests")) as { type: string }[];
  expect(
    after.slice(before.length).filter((r) => !r.type.startsWith("pane.settle")),
  ).toEqual([]);
});

test("a note is saved, edited from its banner, and removed", async ({
  page,
}) => {
  await page.goto("/");
  await activeRow(page, "t_agent").click();
  await menuOn(page, "t_agent", "Note…");
  const dialog = page.getByRole("dialog", { name: "Note for agent" });
  await dialog.getByLabel("Note").fill("Check the parser first");
  await page.screenshot({ path: test.info().outputPath("note-dialog.png") });
  await dialog.getByRole("button", { name: "Save" }).click();
  await expect(dialog).toBeHidden();
  const banner = page.getByRole("region", { name: "Note" });
  await expect(banner).toContainText("Check the parser first");
  await banner.getByRole("button", { name: "Edit" }).click();
  const editing = page.getByRole("dialog", { name: "Note for agent" });
  await editing.getByLabel("Note").fill("Check the lexer first");
  await editing.getByRole("button", { name: "Save" }).click();
  await expect(banner).toContainText("Check the lexer first");
  await banner.getByRole("button", { name: "Edit" }).click();
  await page
    .getByRole("dialog", { name: "Note for agent" })
    .getByRole("button", { name: "Remove" })
    .click();
  await page
    .getByRole("dialog", { name: "Remove this note?" })
    .getByRole("button", { name: "Remove" })
    .click();
  await expect(banner).toHaveCount(0);
  expect(
    (await loggedRequests(daemon, "pane.note.set")).map((r) => r.params),
  ).toEqual([
    { pane_id: "p_agent", text: "Check the parser first" },
    { pane_id: "p_agent", text: "Check the lexer first" },
    { pane_id: "p_agent", text: "" },
  ]);
});
