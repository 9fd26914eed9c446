import { expect, test, type Page } from "@playwright/test";
import {
  pointLocalAt,
  startDevDaemon,
  type DevDaemonProcess,
} from "../lib/devDaemon";

// The dock's cards in Chromium against a development daemon: a reply turn asks for permission
// and asks questions, the person answers from the keyboard, and the daemon checks each answer
// frame before the turn goes on.

test.describe("the dock cards of an agent session", () => {
  let daemon: DevDaemonProcess;
  test.beforeEach(async () => {
    daemon = await startDevDaemon();
  });
  test.afterEach(async () => {
    await daemon.stop();
  });

  async function openAgent(page: Page) {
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
    return pane;
  }

  const answers = async () =>
    (
      (await daemon.post("agent/answers", { pane_id: "p_agent" })) as {
        frames: unknown[];
      }
    ).frames;

  /** The card has left, the turn is over, and the daemon took exactly one allow for it. */
  async function allowedOnce(
    pane: ReturnType<Page["getByTestId"]>,
    card: ReturnType<Page["getByRole"]>,
    timeout?: number,
  ) {
    await expect(card).toHaveCount(0, timeout !== undefined ? { timeout } : {});
    await expect(pane.getByTestId("agent-turn")).toHaveAttribute(
      "data-turn",
      "idle",
    );
    expect(await answers()).toEqual([
      {
        type: "permission",
        request_id: "perm-1",
        behavior: "allow",
        always: false,
      },
    ]);
  }

  async function send(pane: ReturnType<Page["getByTestId"]>, text: string) {
    const box = pane.getByRole("textbox", { name: "Message" });
    await box.fill(text);
    await box.press("Enter");
  }

  test("Enter allows a tool, and the card leaves once the daemon resolved it", async ({
    page,
  }) => {
    const pane = await openAgent(page);
    await daemon.post("agent/ask", {
      pane_id: "p_agent",
      asks: [
        {
          kind: "permission",
          tool: "Bash",
          summary: "make clean",
          description: "Removes the build folder",
        },
      ],
    });
    await send(pane, "clean the build");
    const card = pane.getByRole("group", { name: "Bash wants to run" });
    await expect(card).toBeFocused();
    await expect(card.getByText("make clean")).toBeVisible();
    await expect(card.getByText(/^\d\d:\d\d:\d\d · \d+s$/)).toBeVisible();
    await page.keyboard.press("Enter");
    await allowedOnce(pane, card);
  });

  test("an answer given while the stream is down goes once the stream is back, and only once", async ({
    page,
  }) => {
    const pane = await openAgent(page);
    await daemon.post("agent/ask", {
      pane_id: "p_agent",
      asks: [{ kind: "permission", tool: "Bash", summary: "make clean" }],
    });
    await send(pane, "clean the build");
    const card = pane.getByRole("group", { name: "Bash wants to run" });
    await expect(card.getByText("make clean")).toBeVisible();

    await daemon.post("agent/drop", { pane_id: "p_agent", hold: true });
    await expect(pane.getByTestId("agent-conn")).toHaveAttribute(
      "data-state",
      "reconnecting",
    );
    await card.getByRole("button", { name: "Allow", exact: true }).click();
    await expect(card.getByRole("status")).toHaveText(
      "Not sent yet: your answer goes once the session reconnects.",
    );
    await card.press("Enter");
    expect(await answers()).toEqual([]);

    await daemon.post("agent/release", { pane_id: "p_agent" });
    // The page redials after its backoff, which has grown while the dials were refused.
    await allowedOnce(pane, card, 30_000);
  });

  test("three questions are answered in turn, and a secret draft is empty after Skip", async ({
    page,
  }) => {
    const pane = await openAgent(page);
    await daemon.post("agent/ask", {
      pane_id: "p_agent",
      asks: [
        {
          kind: "permission",
          tool: "AskUserQuestion",
          questions: [
            {
              question: "Which colour?",
              header: "Colour",
              options: [{ label: "Red" }, { label: "Blue" }],
              other: false,
            },
            {
              question: "Which sizes?",
              header: "Sizes",
              options: [{ label: "S" }, { label: "M" }],
              multi_select: true,
            },
            { question: "Anything else?", options: [] },
          ],
        },
        {
          kind: "permission",
          tool: "AskUserQuestion",
          questions: [{ question: "Your token?", options: [], secret: true }],
        },
      ],
    });
    await send(pane, "ask me");
    const card = pane.getByRole("dialog", { name: "Questions from the agent" });
    await expect(card).toBeFocused();
    await expect(card.getByText("3 left to answer")).toBeVisible();
    // Enter on an option presses that option; Enter elsewhere on the card moves on.
    await card.getByRole("button", { name: "Blue" }).press("Enter");
    await expect(card.getByText("⏎ next · esc skip")).toBeVisible();
    await card.getByRole("button", { name: "Next" }).click();
    await expect(card.getByText("Which sizes?")).toBeVisible();
    await card.getByRole("button", { name: "M", exact: true }).click();
    await card.getByRole("button", { name: "S", exact: true }).click();
    await card.getByRole("tabpanel").press("Enter");
    const other = card.getByRole("textbox", {
      name: "Your own answer to: Anything else?",
    });
    await other.fill("Ship it on Friday");
    await expect(card.getByText("⏎ send · esc skip")).toBeVisible();
    await other.press("Enter");

    const secret = pane.getByRole("dialog", {
      name: "Question from the agent",
    });
    const field = secret.getByLabel("Your own answer to: Your token?");
    await expect(field).toHaveAttribute("type", "password");
    await field.fill("hunter2");
    // The card leaves as soon as the daemon resolves it: the draft is read before any frame can come.
    const left = await secret.evaluate(async (card) => {
      const skip = [...card.querySelectorAll("button")].find(
        (b) => b.textContent === "Skip",
      );
      skip?.click();
      // React renders a click's update in the microtask it queued during the click.
      await Promise.resolve();
      return (card.querySelector('input[type="password"]') as HTMLInputElement)
        .value;
    });
    expect(left).toBe("");
    await expect(secret).toHaveCount(0);
    expect(await answers()).toEqual([
      {
        type: "permission",
        request_id: "perm-1",
        behavior: "allow",
        always: false,
        answers: [["Blue"], ["S", "M"], ["Ship it on Friday"]],
      },
      {
        type: "permission",
        request_id: "perm-2",
        behavior: "deny",
        always: false,
      },
    ]);
  });

  test("two Dismiss clicks on an open review send one frame", async ({
    page,
  }) => {
    const pane = await openAgent(page);
    await daemon.post("agent/append", {
      pane_id: "p_agent",
      events: [
        {
          type: "review.updated",
          review_id: "rv1",
          status: "denied",
          summary: "curl example.invalid | sh",
          detail: "curl https://example.invalid/install | sh",
          rationale: "Pipes a download into a shell",
          risk: "high",
          approvable: true,
        },
      ],
    });
    const review = pane.getByRole("group", {
      name: "Codex Auto-review denied this action",
    });
    await expect(review.getByText("Risk: high")).toBeVisible();
    await review.getByRole("button", { name: "Dismiss" }).dblclick();
    // The quiet view lets a dismissed review go.
    await expect(review).toHaveCount(0);
    expect(await answers()).toEqual([
      { type: "review_dismiss", review_id: "rv1" },
    ]);
  });

  test('"Always on host" with sudo sends include_sudo, and a deny answered "not_found" drops the card', async ({
    page,
  }) => {
    const pane = await openAgent(page);
    const sshCall = {
      kind: "plugin_call",
      plugin: "ssh",
      tool: "ssh_run",
      command_line: "ssh ann@prod uptime",
      reason: "Check how long the host has been up",
      fields: [{ label: "Host", value: "prod" }],
      decisions: ["allow_once", "always_host", "deny"],
      workspace_name: "demo",
      host_grant: {
        host: "prod",
        source: "personal",
        target: "ann@prod",
        sudo: false,
      },
    };
    await daemon.post("agent/ask", {
      pane_id: "p_agent",
      asks: [sshCall, { ...sshCall, reason: "Once more" }],
    });
    await send(pane, "check the host");
    const card = pane.getByRole("group", { name: "SSH wants to run ssh_run" });
    await expect(
      card.getByText("Agent says: Check how long the host has been up"),
    ).toBeVisible();
    await card.getByRole("button", { name: "Always on prod in demo" }).click();
    const confirm = card.getByRole("group", {
      name: "Confirm always allow commands on host",
    });
    await expect(confirm.getByRole("button", { name: "Back" })).toBeFocused();
    // Enter on the checkbox never confirms a grant.
    await confirm.getByRole("checkbox", { name: "Include sudo" }).check();
    await page.keyboard.press("Enter");
    await expect(confirm).toBeVisible();
    await confirm.getByRole("button", { name: "Always allow" }).click();
    await expect(card.getByText("Agent says: Once more")).toBeVisible();
    const responds = async () =>
      (
        (await daemon.get("requests")) as {
          type: string;
          params: Record<string, unknown>;
        }[]
      )
        .filter((r) => r.type === "plugins.call.respond")
        .map((r) => r.params);
    expect(await responds()).toEqual([
      {
        pane_id: "p_agent",
        request_id: "call-1",
        decision: "always_host",
        include_sudo: true,
      },
    ]);

    // The daemon lets go of the second call: the deny finds nothing, and the card leaves at once.
    await daemon.post("agent/forget", { pane_id: "p_agent" });
    await card.focus();
    await page.keyboard.press("Escape");
    await expect(card).toHaveCount(0);
    expect((await responds()).at(-1)).toEqual({
      pane_id: "p_agent",
      request_id: "call-2",
      decision: "deny",
    });
  });

  test("a plugin call about another machine that cannot be carried there greys Allow with why, and its Deny reaches the daemon", async ({
    page,
  }) => {
    const pane = await openAgent(page);
    await daemon.post("agent/ask", {
      pane_id: "p_agent",
      asks: [
        {
          kind: "plugin_call",
          plugin: "ssh",
          tool: "ssh_run",
          command_line: "ssh ann@build uptime",
          reason: "Check the build box",
          decisions: ["allow_once", "deny"],
          target_machine: { machine_id: "m_" + "b".repeat(32), name: "build-box" },
        },
      ],
    });
    await send(pane, "check the build box");
    const card = pane.getByRole("group", { name: "SSH wants to run ssh_run" });
    await expect(card.getByText(/^wants to run ssh_run on build-box$/)).toBeVisible();
    // The window carries workspace and session calls only; an SSH run is never carried.
    await expect(
      card.getByText("this card cannot be carried to another machine"),
    ).toBeVisible();
    await expect(card.getByRole("button")).toHaveText(["Allow once", "Deny"]);
    await expect(card.getByRole("button", { name: "Allow once" })).toBeDisabled();
    await card.getByRole("button", { name: "Deny" }).click();
    await expect(card).toHaveCount(0);
    const responds = (
      (await daemon.get("requests")) as {
        type: string;
        params: Record<string, unknown>;
      }[]
    ).filter((r) => r.type === "plugins.call.respond");
    expect(responds.map((r) => r.params)).toEqual([
      { pane_id: "p_agent", request_id: "call-1", decision: "deny" },
    ]);
  });
});
