import { expect, test } from "@playwright/test";
import { shellAvailable, startShell, until, waitFor } from "../lib/shellDriver";
import { REAL_SHELL } from "../lib/tags";

const UNAVAILABLE =
  "Administrator transport is unavailable until native authorization and installed provenance are verified";
const CLOSED = "Native administrator connection closed";

// The relay of the administrator channel in the real shell, which builds no authorizer: the
// page keeps the loopback port, and the relay answers by the document it names.
test.describe("the administrator relay", { tag: REAL_SHELL }, () => {
  test.skip(
    !shellAvailable(),
    "needs build/shell/tarvo, WebKitWebDriver and a display",
  );

  test("answers unavailable for the current page and closed for a previous one", async () => {
    const shell = await startShell();
    try {
      const invoke = `const [name, args, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
        window.__TARVO_IPC__.invoke(name, args).then((v) => done({ ok: v }), (e) => done({ err: e }));`;
      const document = () =>
        shell.execute<{ generation: number; nonce: string } | null>(
          "return window.__TARVO_NATIVE_DOCUMENT__ ?? null;",
        );
      await until(
        async () =>
          (await shell.execute<string>(
            "return document.querySelector('[data-testid=device-name]')?.dataset.state ?? ''",
          )) === "ok",
      );
      const first = await waitFor(
        "the page document",
        document,
        (d) => d !== null,
      );
      expect(
        await shell.executeAsync(invoke, ["native_admin_status", {}]),
      ).toEqual({
        ok: { available: false, administrator: false },
      });
      expect(
        await shell.executeAsync(invoke, [
          "native_admin_open",
          { documentNonce: first!.nonce },
        ]),
      ).toEqual({
        err: UNAVAILABLE,
      });

      await shell.execute("setTimeout(() => location.reload());");
      const second = await waitFor(
        "the next page document",
        document,
        (d) => d !== null && d.generation > first!.generation,
      );
      await until(
        async () =>
          (await shell.execute<string>(
            "return document.querySelector('[data-testid=device-name]')?.dataset.state ?? ''",
          )) === "ok",
      );
      expect(
        await shell.executeAsync(invoke, [
          "native_admin_open",
          { documentNonce: first!.nonce },
        ]),
      ).toEqual({
        err: CLOSED,
      });
      expect(
        await shell.executeAsync(invoke, [
          "native_admin_open",
          { documentNonce: second!.nonce },
        ]),
      ).toEqual({
        err: UNAVAILABLE,
      });
      expect(
        await shell.executeAsync(invoke, [
          "native_admin_close",
          { connectionId: 1, documentNonce: second!.nonce },
        ]),
      ).toEqual({
        ok: null,
      });
    } finally {
      await shell.close();
    }
  });
});
