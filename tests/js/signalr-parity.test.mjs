// Our hub client (the signalr-probe program) and the official SignalR JavaScript client connected to
// the same dorvik-devserver hub with the same transport: they must see the same events in the same
// order and the same close when the hub token expires.
//   node --test signalr-parity.test.mjs   (DORVIK_DEVSERVER and DORVIK_SIGNALR_PROBE name the programs)
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import * as signalR from "@microsoft/signalr";

const serverPath = process.env.DORVIK_DEVSERVER;
const probePath = process.env.DORVIK_SIGNALR_PROBE;
assert.ok(serverPath, "DORVIK_DEVSERVER must name the dorvik-devserver executable");
assert.ok(probePath, "DORVIK_SIGNALR_PROBE must name the signalr-probe executable");

const children = [];
after(() => {
    for (const child of children) child.kill("SIGTERM");
});

function startServer(extraArgs = []) {
    const child = spawn(serverPath, ["--port", "0", "--db", ":memory:", "--seed", "demo", ...extraArgs], {
        stdio: ["ignore", "pipe", "inherit"],
    });
    children.push(child);
    return new Promise((resolve, reject) => {
        createInterface({ input: child.stdout }).once("line", (line) => resolve(line.trim()));
        child.once("exit", (code) => reject(new Error(`dorvik-devserver ended early with ${code}`)));
    });
}

// Lines the probe prints, with a way to wait for the next one of a kind.
function startProbe(url, transportName) {
    const child = spawn(probePath, [url, transportName], { stdio: ["pipe", "pipe", "inherit"] });
    children.push(child);
    const lines = [];
    const waiters = [];
    createInterface({ input: child.stdout }).on("line", (line) => {
        lines.push(line);
        for (const waiter of [...waiters]) waiter();
    });
    const waitFor = (predicate, what) =>
        withTimeout(
            new Promise((resolve) => {
                const check = () => {
                    const found = lines.find(predicate);
                    if (found !== undefined) {
                        waiters.splice(waiters.indexOf(check), 1);
                        resolve(found);
                    }
                };
                waiters.push(check);
                check();
            }),
            15000,
            `the probe's ${what} (so far: ${JSON.stringify(lines)})`,
        );
    return { child, lines, waitFor };
}

function withTimeout(promise, ms, what) {
    let timer;
    const timeout = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
    });
    return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

async function call(baseUrl, path, { method = "GET", token, body } = {}) {
    const headers = { Accept: "text/plain" };
    if (token) headers.Authorization = `Bearer ${token}`;
    if (body !== undefined) headers["Content-Type"] = "application/json-patch+json";
    const response = await fetch(baseUrl + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    const envelope = await response.json();
    assert.equal(response.status, 200, `${path}: ${JSON.stringify(envelope)}`);
    return envelope.result;
}

// What both clients must agree on, from the single argument of "updateTimeEntry".
function summary(event) {
    return {
        type: event.type,
        connectionId: event.connectionId ?? null,
        id: event.timeEntry.timeEntry.id,
        isRunning: event.timeEntry.timeEntry.isRunning,
        notes: event.timeEntry.timeEntry.notes,
        tags: event.timeEntry.tags.map((t) => t.id),
    };
}

const transports = [
    ["WebSockets", signalR.HttpTransportType.WebSockets],
    ["ServerSentEvents", signalR.HttpTransportType.ServerSentEvents],
    ["LongPolling", signalR.HttpTransportType.LongPolling],
];

// Tokens live 8 s: long enough for the changes below, short enough to see the hub close on expiry.
const baseUrl = await startServer(["--access-token-lifetime", "8"]);

for (const [name, transport] of transports) {
    test(`${name}: our client and the JavaScript client see the same hub`, async () => {
        const ada = await call(baseUrl, "/api/TokenAuth/Authenticate", {
            method: "POST",
            body: { emailAddress: "ada@dorvik.test", password: "dorvik-demo", rememberClient: true, singleSignIn: false },
        });
        const url = `${baseUrl}/signalr-timesheet?enc_auth_token=${encodeURIComponent(ada.encryptedAccessToken)}`;

        const js = new signalR.HubConnectionBuilder()
            .withUrl(url, { transport })
            .configureLogging(signalR.LogLevel.None)
            .build();
        const jsEvents = [];
        js.on("updateTimeEntry", (event) => jsEvents.push(summary(event)));
        const jsClosed = new Promise((resolve) => js.onclose((error) => resolve(error ? error.message : "")));
        const probe = startProbe(url, name);
        await js.start();
        assert.equal(await probe.waitFor((l) => l.startsWith("connected ") || l.startsWith("failed "), "start"),
            `connected ${name}`);

        const userId = ada.loggedIntoUserId;
        const started = await call(baseUrl, "/api/services/app/TimeEntries/CreateAndStartTimeEntry", {
            method: "POST",
            token: ada.accessToken,
            body: { notes: `parity ${name}`, userId, projectId: 1, taskId: 2, tagIds: [1], connectionId: "other-device" },
        });
        const id = started.timeEntry.id;
        await call(baseUrl, `/api/services/app/TimeEntries/StopTimeEntry?id=${id}&connectionId=other-device`, {
            method: "POST",
            token: ada.accessToken,
        });
        await call(baseUrl, `/api/services/app/TimeEntries/Delete?Id=${id}`, { method: "DELETE", token: ada.accessToken });

        const probeEvents = () => probe.lines.filter((l) => l.startsWith("event ")).map((l) => summary(JSON.parse(l.slice(6))[0]));
        await probe.waitFor(() => probeEvents().length >= 3, "three events");
        await withTimeout(
            (async () => {
                while (jsEvents.length < 3) await new Promise((r) => setTimeout(r, 20));
            })(),
            15000,
            "the JavaScript client's events",
        );
        assert.deepEqual(jsEvents.map((e) => e.type), [3, 4, 2]);
        assert.deepEqual(probeEvents(), jsEvents);

        // The hub closes both when the token expires, with the same error.
        const jsError = await withTimeout(jsClosed, 15000, "the JavaScript client's close");
        const probeClose = await probe.waitFor((l) => l.startsWith("closed"), "close");
        assert.match(jsError, /expired/);
        assert.equal(probeClose, `closed ${jsError}`);
        assert.deepEqual(probeEvents(), jsEvents);
    });
}
