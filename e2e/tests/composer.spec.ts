import { expect, test, type Locator, type Page } from "@playwright/test";
import { deflateSync } from "node:zlib";
import { buildFixture, openFixture } from "../fixtures/build";
import { pointLocalAt, useDevDaemon } from "../lib/devDaemon";

// The message box of an agent pane in Chromium against a development daemon: sending and
// steering, a message the daemon holds for the next turn taken back with Up, slash completion,
// pictures re-encoded and a message too large refused with its words kept, the one message held
// while the machine is away, and drafts kept across a session switch and a reload.

test.beforeAll(async () => {
  await buildFixture("agentPane");
});

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}
/** A PNG of random pixels, which no compression makes smaller: about width × height × 3 bytes. */
function noisePng(width: number, height: number, seed: number): Buffer {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < raw.length; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    raw[i] = i % (width * 3 + 1) === 0 ? 0 : x & 0xff;
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw, { level: 0 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

test.describe("the composer over the development daemon", () => {
  const daemon = useDevDaemon();

  async function openPane(page: Page, where: "fixture" | "app" = "fixture") {
    if (where === "app") {
      await pointLocalAt(page, daemon.base);
      await page.goto("/");
      await page
        .locator('[data-testid="session-row"][data-tab="t_agent"]')
        .click();
    } else {
      await page.context().grantPermissions(["local-network-access"]);
      await openFixture(
        page,
        `base=${encodeURIComponent(daemon.base)}&pane=p_agent`,
        "agentPane",
      );
    }
    const pane = page.getByTestId("agent-pane");
    await expect(pane.getByTestId("agent-conn")).toHaveAttribute(
      "data-state",
      "connected",
    );
    const feed = pane.getByRole("log", { name: "Agent feed" });
    await expect(
      feed
        .locator("li")
        .filter({ hasText: "The folder holds README.md and src." }),
    ).toHaveCount(1);
    return { pane, feed, box: pane.getByRole("textbox", { name: "Message" }) };
  }
  const turnLine = (pane: Locator) => pane.getByTestId("agent-turn");
  const userRows = (feed: Locator, text: string) =>
    feed.locator('[data-kind="user"]').filter({ hasText: text });

  test("sends, and steers a message into a playing turn", async ({ page }) => {
    const { pane, feed, box } = await openPane(page);
    await box.fill("first question");
    await box.press("Enter");
    await expect(box).toHaveValue("");
    await expect(turnLine(pane)).toHaveAttribute("data-turn-number", "2");
    await expect(turnLine(pane)).toHaveAttribute("data-turn", "idle");

    await daemon.post("agent/play", {
      pane_id: "p_agent",
      steps: 200,
      interval_ms: 50,
    });
    await expect(turnLine(pane)).toHaveAttribute("data-turn", "running");
    await expect(pane.getByRole("button", { name: "Interrupt" })).toBeVisible();
    await box.fill("also check the tests");
    await expect(pane.getByRole("button", { name: "Steer" })).toBeVisible();
    await box.press("Enter");
    const steered = userRows(feed, "also check the tests");
    await expect(steered).toHaveCount(1);
    await expect(steered).toHaveAttribute("data-steered", "true");
    await expect(turnLine(pane)).toHaveAttribute("data-turn-number", "3");
    await pane.getByRole("button", { name: "Interrupt" }).click();
    await expect(turnLine(pane)).toHaveAttribute("data-turn", "idle");
  });

  test('"/" lists the commands and Enter completes the highlighted one', async ({
    page,
  }) => {
    const { pane, box } = await openPane(page);
    await box.fill("/");
    const list = pane.getByRole("listbox", { name: "Slash commands" });
    await expect(list.getByRole("option")).toHaveCount(6);
    await expect(list.getByRole("option", { name: /\/model/ })).toHaveAttribute(
      "aria-disabled",
      "true",
    );
    await box.fill("/me");
    await expect(list.locator('[aria-selected="true"]')).toContainText(
      "/memory",
    );
    await box.press("Enter");
    await expect(box).toHaveValue("/memory ");
    await expect(list).toHaveCount(0);
  });

  test("a large screenshot is re-encoded below the budget; images too large together are refused and the words stay", async ({
    page,
  }) => {
    const { pane, box } = await openPane(page);
    const input = pane.getByTestId("attach-input-picker");
    const big = noisePng(1600, 1100, 7); // about 5 MB
    expect(big.length).toBeGreaterThan(5_000_000);
    await input.setInputFiles({
      name: "screen.png",
      mimeType: "image/png",
      buffer: big,
    });
    const thumb = pane.getByRole("img", { name: /^Attached screen\.png/ });
    await expect(thumb).toHaveCount(1, { timeout: 20_000 });
    const src = await thumb.getAttribute("src");
    expect(src!.length - src!.indexOf(",") - 1).toBeLessThanOrEqual(327_680);
    await pane.getByRole("button", { name: "Remove image screen.png" }).click();

    // Four pictures each under the budget, together above the frame limit.
    const parts = [1, 2, 3, 4].map((n) => ({
      name: `part-${n}.png`,
      mimeType: "image/png",
      buffer: noisePng(270, 270, n),
    }));
    await input.setInputFiles(parts);
    await expect(
      pane.getByRole("button", { name: /^Remove image part-/ }),
    ).toHaveCount(4);
    await box.fill("four parts");
    await box.press("Enter");
    // The notice stands above the pane, with the session's other banners.
    await expect(page.getByRole("alert")).toContainText(
      "Message not sent: the attached images are too large to send together.",
    );
    await expect(box).toHaveValue("four parts");
    await pane.getByRole("button", { name: "Remove image part-4.png" }).click();
    await pane.getByRole("button", { name: "Remove image part-3.png" }).click();
    await box.press("Enter");
    await expect(box).toHaveValue("");
    await expect(
      pane.getByRole("button", { name: /^Remove image/ }),
    ).toHaveCount(0);
  });

  test('with "queue", a message during a turn waits with the daemon and Up takes it back', async ({
    page,
  }) => {
    await page.addInitScript(() =>
      localStorage.setItem("tarvo.device.enterMode", "queue"),
    );
    const { pane, box } = await openPane(page, "app");
    await daemon.post("agent/play", {
      pane_id: "p_agent",
      steps: 400,
      interval_ms: 50,
    });
    await expect(turnLine(pane)).toHaveAttribute("data-turn", "running");
    await box.fill("after this turn");
    await box.press("Enter");
    await expect(box).toHaveValue("");
    await expect(
      pane
        .getByRole("status")
        .filter({ hasText: "1 prompt is waiting to be sent" }),
    ).toBeVisible();
    await expect(
      pane.getByRole("button", { name: 'Do not send "after this turn"' }),
    ).toBeVisible();
    await box.press("ArrowUp");
    await expect(box).toHaveValue("after this turn");
    await expect(pane.getByText("1 prompt is waiting to be sent")).toHaveCount(
      0,
    );
  });

  test("with the machine away one message is held, and it goes once when the machine is back", async ({
    page,
  }) => {
    const { pane, feed, box } = await openPane(page, "app");
    await daemon.post("script", {
      refuseHello: { code: "unavailable", message: "the daemon is starting" },
    });
    await daemon.post("drop");
    const queue = pane.getByRole("button", { name: "Queue message" });
    await expect(queue).toBeVisible();
    await box.fill("while away");
    await queue.click();
    await expect(box).toHaveValue("");
    await expect(
      pane.getByRole("button", { name: "Edit the queued message" }),
    ).toHaveText("1 message will send on reconnect");
    await daemon.post("script", { refuseHello: null });
    await expect(
      pane.getByRole("button", { name: "Edit the queued message" }),
    ).toHaveCount(0, {
      timeout: 20_000,
    });
    await expect(userRows(feed, "while away")).toHaveCount(1);
    await expect(turnLine(pane)).toHaveAttribute("data-turn", "idle");
    await expect(userRows(feed, "while away")).toHaveCount(1);
  });

  test('a draft, a quote and a stash survive a session switch and a reload', async ({ page }) => {
    const { feed, box } = await openPane(page, 'app');
    await feed
      .locator('[data-kind="assistant"] .agent-md-paragraph')
      .filter({ hasText: 'The folder holds README.md and src.' })
      .evaluate((el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        const selection = document.getSelection()!;
        selection.removeAllRanges();
        selection.addRange(range);
      });
    await page.getByRole('button', { name: 'Quote', exact: true }).click();
    await page.getByRole('textbox', { name: 'Remark on the quote' }).fill('this part');
    await page.getByRole('button', { name: 'Add quote' }).click();
    const chip = page.getByRole('button', { name: 'Remove quote The folder holds README.md and src.' });
    await expect(chip).toBeVisible();
    await box.fill('set this aside');
    await box.press('Control+s');
    await expect(box).toHaveValue('');
    await box.fill('unfinished thought');

    const agentBox = page.getByRole('textbox', { name: 'Message' });
    await page.locator('[data-testid="session-row"][data-tab="t_notes"]').click();
    await expect(page.getByTestId('agent-pane')).toHaveCount(0);
    await page.locator('[data-testid="session-row"][data-tab="t_agent"]').click();
    await expect(agentBox).toHaveValue('unfinished thought');
    await expect(chip).toBeVisible();
    await page.reload();
    await page.locator('[data-testid="session-row"][data-tab="t_agent"]').click();
    await expect(agentBox).toHaveValue('unfinished thought');
    await expect(chip).toBeVisible();
    await agentBox.fill('');
    await agentBox.press('Control+s');
    const stash = page.getByRole('region', { name: 'Stashed drafts' });
    await expect(stash).toContainText('set this aside');
    await stash.getByRole('button', { name: 'Apply' }).click();
    await expect(agentBox).toHaveValue('set this aside');
  });

  test("a rewind asks first, then asks the daemon to restart before the message", async ({
    page,
  }) => {
    const { pane, feed } = await openPane(page, "app");
    const first = userRows(feed, "List the files in this folder.");
    await first.hover();
    await first
      .getByRole("button", { name: "Rewind to before this message" })
      .click();
    const dialog = page.getByRole("dialog", {
      name: "Rewind to before this message?",
    });
    await expect(dialog).toContainText(
      "Files the agent changed are not put back.",
    );
    await dialog.getByRole("button", { name: "Rewind" }).click();
    await expect(dialog).toHaveCount(0);
    await expect
      .poll(async () =>
        (
          (await daemon.get("requests")) as { type: string; params: unknown }[]
        ).filter((r) => r.type === "pane.restart"),
      )
      .toEqual([
        {
          type: "pane.restart",
          params: { pane_id: "p_agent", rewind_to: "u-dev-1" },
        },
      ]);
    await expect(pane.getByTestId("agent-conn")).toHaveAttribute(
      "data-state",
      "connected",
    );
  });

  test("a send into a cold prompt cache asks first and goes once; the feed's menu restarts after asking", async ({
    page,
  }) => {
    const { pane, feed, box } = await openPane(page, "app");
    // The session reports that its cache closed ten minutes ago.
    await daemon.post("agent/append", {
      pane_id: "p_agent",
      events: [
        {
          type: "usage",
          at: Date.now(),
          context_used: 52_000,
          cache_expires_at: Math.floor(Date.now() / 1000) - 600,
          cache_source: "statusline",
        },
        {
          type: "message.assistant",
          at: Date.now(),
          blocks: [{ kind: "text", text: "Back after a pause." }],
          streaming: false,
        },
      ],
    });
    // The row after the reading shows once the reading has been applied.
    await expect(
      feed.locator("li").filter({ hasText: "Back after a pause." }),
    ).toHaveCount(1);
    await box.fill("are you still there?");
    await box.press("Enter");
    const question = pane.getByRole("alert").filter({ hasText: "The prompt cache" });
    await expect(question).toContainText("expired 10 min ago");
    await expect(question.getByRole("button", { name: "Send anyway" })).toBeFocused();
    // Enter while asked answers the question: one message.
    await page.keyboard.press("Enter");
    await expect(question).toHaveCount(0);
    await expect(userRows(feed, "are you still there?")).toHaveCount(1);
    await expect(turnLine(pane)).toHaveAttribute("data-turn", "idle");
    await expect(userRows(feed, "are you still there?")).toHaveCount(1);

    await feed.click({ button: "right", position: { x: 40, y: 40 } });
    const menu = page.getByRole("menu", { name: "Session actions" });
    await menu.getByRole("menuitem", { name: "Restart session" }).click();
    const dialog = page.getByRole("dialog", { name: "Restart this session?" });
    await dialog.getByRole("button", { name: "Restart" }).click();
    await expect
      .poll(async () =>
        (
          (await daemon.get("requests")) as { type: string; params: unknown }[]
        ).filter((r) => r.type === "pane.restart"),
      )
      .toEqual([
        { type: "pane.restart", params: { pane_id: "p_agent", force: true } },
      ]);
  });
});
