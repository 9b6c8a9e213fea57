// The official SignalR JavaScript client against dorvik-devserver's hub, one transport at a time.
//   node --test hub-transports.test.mjs   (DORVIK_DEVSERVER names the server executable)
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import * as signalR from "@microsoft/signalr";

const serverPath = process.env.DORVIK_DEVSERVER;
assert.ok(serverPath, "DORVIK_DEVSERVER must name the dorvik-devserver executable");

const servers = [];

// Starts a server with demo data in memory and resolves with its base URL (its first output line).
function startServer(extraArgs = []) {
    const child = spawn(serverPath, ["--port", "0", "--db", ":memory:", "--seed", "demo", ...extraArgs], {
        stdio: ["ignore", "pipe", "inherit"],
    });
    servers.push(child);
    return new Promise((resolve, reject) => {
        const lines = createInterface({ input: child.stdout });
        lines.once("line", (line) => resolve(line.trim()));
        child.once("exit", (code) => reject(new Error(`dorvik-devserver ended early with ${code}`)));
    });
}

after(() => {
    for (const child of servers) child.kill("SIGTERM");
});

async function call(baseUrl, path, { method = "GET", token, body } = {}) {
    const headers = { Accept: "text/plain" };
    if (token) headers.Authorization = `Bearer ${token}`;
    if (body !== undefined) headers["Content-Type"] = "application/json-patch+json";
    const response = await fetch(baseUrl + path, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
    });
    const envelope = await response.json();
    assert.equal(response.status, 200, `${path}: ${JSON.stringify(envelope)}`);
    return envelope.result;
}

function signIn(baseUrl, emailAddress) {
    return call(baseUrl, "/api/TokenAuth/Authenticate", {
        method: "POST",
        body: { emailAddress, password: "dorvik-demo", rememberClient: true, singleSignIn: false },
    });
}

function connect(baseUrl, session, transport) {
    // Standard base64 with '+', '/' and '=': it must travel percent-encoded.
    const url = `${baseUrl}/signalr-timesheet?enc_auth_token=${encodeURIComponent(session.encryptedAccessToken)}`;
    return new signalR.HubConnectionBuilder()
        .withUrl(url, { transport })
        .configureLogging(signalR.LogLevel.None)
        .build();
}

function nextEvent(connection, predicate) {
    return new Promise((resolve) => {
        const handler = (event) => {
            if (predicate(event)) {
                connection.off("updateTimeEntry", handler);
                resolve(event);
            }
        };
        connection.on("updateTimeEntry", handler);
    });
}

function withTimeout(promise, ms, what) {
    let timer;
    const timeout = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
    });
    return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

const transports = [
    ["WebSockets", signalR.HttpTransportType.WebSockets],
    ["ServerSentEvents", signalR.HttpTransportType.ServerSentEvents],
    ["LongPolling", signalR.HttpTransportType.LongPolling],
];

const baseUrl = await startServer();
// Access tokens that expire after 3 s, for the expiry case.
const shortUrl = await startServer(["--access-token-lifetime", "3"]);

for (const [name, transport] of transports) {
    test(`${name}: receives updateTimeEntry after REST changes made by another connection id`, async () => {
        const ada = await signIn(baseUrl, "ada@dorvik.test");
        const grace = await signIn(baseUrl, "grace@dorvik.test");
        const adaHub = connect(baseUrl, ada, transport);
        const graceHub = connect(baseUrl, grace, transport);
        let graceEvents = 0;
        graceHub.on("updateTimeEntry", () => graceEvents++);
        await adaHub.start();
        await graceHub.start();
        assert.equal(adaHub.state, signalR.HubConnectionState.Connected);

        const started = nextEvent(adaHub, (e) => e.type === 3);
        await call(baseUrl, "/api/services/app/TimeEntries/CreateAndStartTimeEntry", {
            method: "POST",
            token: ada.accessToken,
            body: { notes: `via ${name}`, isBilled: false, billable: false, userId: ada.loggedIntoUserId,
                projectId: 1, taskId: 2, tagIds: [1], feedback: 0, connectionId: "other-device" },
        });
        const start = await withTimeout(started, 10000, "StartRunningEntry");
        assert.equal(start.connectionId, "other-device");
        assert.equal(start.timeEntry.timeEntry.isRunning, true);
        assert.equal(start.timeEntry.timeEntry.notes, `via ${name}`);
        assert.equal(start.timeEntry.projectName, "Website Redesign");
        assert.deepEqual(start.timeEntry.tags.map((t) => t.id), [1]);

        const stopped = nextEvent(adaHub, (e) => e.type === 4);
        const id = start.timeEntry.timeEntry.id;
        await call(baseUrl, `/api/services/app/TimeEntries/StopTimeEntry?id=${id}&connectionId=other-device`, {
            method: "POST",
            token: ada.accessToken,
        });
        const stop = await withTimeout(stopped, 10000, "StopRunningEntry");
        assert.equal(stop.timeEntry.timeEntry.id, id);
        assert.equal(stop.timeEntry.timeEntry.isRunning, false);

        // Another user's hub connection hears nothing of Ada's entries.
        assert.equal(graceEvents, 0);
        await adaHub.stop();
        await graceHub.stop();
    });

    test(`${name}: the connection is closed when its token expires`, async () => {
        const ada = await signIn(shortUrl, "ada@dorvik.test");
        const hub = connect(shortUrl, ada, transport);
        const closed = new Promise((resolve) => hub.onclose((error) => resolve(error)));
        await hub.start();
        const error = await withTimeout(closed, 15000, "the close");
        assert.equal(hub.state, signalR.HubConnectionState.Disconnected);
        assert.match(String(error), /expired/);
    });
}

test("negotiation refuses an unknown token", async () => {
    const hub = connect(baseUrl, { encryptedAccessToken: "bm90IGEgdG9rZW4=" }, signalR.HttpTransportType.WebSockets);
    await assert.rejects(hub.start(), /401/);
});
