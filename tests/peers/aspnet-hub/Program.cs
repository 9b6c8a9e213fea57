// The reference SignalR hub of the interop tests: a plain ASP.NET Core hub at "/signalr-timesheet"
// with the three transports, the access token read from the query as the service reads it, and a few
// routes of its own under "/test/" through which a test makes it broadcast, close a connection with
// an error or refuse a transport, and reads back what it saw.
//
// Prints its address (http://127.0.0.1:<port>) as the first line on stdout; everything else goes to
// stderr. SIGTERM stops it with exit code 0.
//
//   --port N                 listen port (0: a free one; the default)
//   --token T                a token the hub accepts (repeatable; default "interop-token")
//   --redirect-token T       the token that negotiation at /redirect hands out (default "redirected-token")
//   --transports LIST        comma-separated transports to offer (default all three)
//   --keep-alive-ms N        the server's keep-alive interval (default 15000)
//   --client-timeout-ms N    the server's client time-out (default 30000)
//   --handshake-timeout-ms N (default 15000)
//   --poll-timeout-ms N      long polling's poll time-out (default 90000)

using System.Buffers;
using System.Diagnostics.CodeAnalysis;
using System.Collections.Concurrent;
using System.Security.Claims;
using System.Text.Encodings.Web;
using System.Text.Json;
using Microsoft.AspNetCore.Authentication;
using Microsoft.AspNetCore.Authorization;
using Microsoft.AspNetCore.Connections;
using Microsoft.AspNetCore.Hosting.Server;
using Microsoft.AspNetCore.Hosting.Server.Features;
using Microsoft.AspNetCore.Http.Connections;
using Microsoft.AspNetCore.Http.Connections.Features;
using Microsoft.AspNetCore.SignalR;
using Microsoft.AspNetCore.SignalR.Protocol;
using Microsoft.Extensions.DependencyInjection.Extensions;
using Microsoft.Extensions.Options;

namespace Dorvik.AspNetHub;

public static class Program
{
    public const string HubPath = "/signalr-timesheet";

    public static async Task<int> Main(string[] args)
    {
        HubSettings settings;
        try {
            settings = HubSettings.Parse(args);
        } catch (ArgumentException e) {
            Console.Error.WriteLine($"aspnet-hub: {e.Message}");
            return 2;
        }

        var builder = WebApplication.CreateSlimBuilder(new WebApplicationOptions { Args = [] });
        builder.Logging.ClearProviders();
        builder.Logging.AddConsole(o => o.LogToStandardErrorThreshold = LogLevel.Trace);
        builder.Logging.SetMinimumLevel(LogLevel.Warning);
        // Keys for cookies it never issues, kept in memory: nothing to warn about.
        builder.Logging.AddFilter("Microsoft.AspNetCore.DataProtection", LogLevel.Error);
        builder.WebHost.UseKestrel(o => o.Listen(System.Net.IPAddress.Loopback, settings.Port));
        builder.Services.Configure<HostOptions>(o => o.ShutdownTimeout = TimeSpan.FromSeconds(3));

        builder.Services.AddSingleton(settings);
        builder.Services.AddSingleton<ConnectionLog>();
        builder.Services.AddAuthentication(QueryTokenHandler.SchemeName)
            .AddScheme<AuthenticationSchemeOptions, QueryTokenHandler>(QueryTokenHandler.SchemeName, null);
        builder.Services.AddAuthorization();
        builder.Services.AddSignalR(o => {
            o.KeepAliveInterval = TimeSpan.FromMilliseconds(settings.KeepAliveMs);
            o.ClientTimeoutInterval = TimeSpan.FromMilliseconds(settings.ClientTimeoutMs);
            o.HandshakeTimeout = TimeSpan.FromMilliseconds(settings.HandshakeTimeoutMs);
            o.EnableDetailedErrors = false;
        });
        // The JSON protocol as the framework ships it, wrapped to count the pings clients send.
        builder.Services.RemoveAll<IHubProtocol>();
        builder.Services.AddSingleton<IHubProtocol, CountingJsonHubProtocol>();
        builder.Services.AddSingleton<HubLifetimeManager<TimesheetHub>, TrackingLifetimeManager<TimesheetHub>>();

        var app = builder.Build();
        var log = app.Services.GetRequiredService<ConnectionLog>();

        app.UseWebSockets();
        app.Use(async (context, next) => {
            if (context.Request.Path.StartsWithSegments(HubPath) || context.Request.Path.StartsWithSegments("/redirect")) {
                var refusal = log.Record(context.Request);
                if (refusal != null) {
                    context.Response.StatusCode = StatusCodes.Status403Forbidden;
                    await context.Response.WriteAsync(refusal);
                    return;
                }
            }
            await next(context);
        });
        app.UseAuthentication();
        app.UseAuthorization();

        app.MapHub<TimesheetHub>(HubPath, o => {
            o.Transports = settings.Transports;
            o.LongPolling.PollTimeout = TimeSpan.FromMilliseconds(settings.PollTimeoutMs);
        });

        // Negotiation that sends the client on to the hub with a token of its own, as a hub behind a
        // redirecting front end does.
        app.MapPost("/redirect/negotiate", (HubSettings s) => Results.Json(new Dictionary<string, string> {
            ["url"] = s.Address + HubPath,
            ["accessToken"] = s.RedirectToken,
        })).RequireAuthorization();

        app.MapPost("/test/broadcast", async (HttpRequest request, IHubContext<TimesheetHub> hub, string? connectionId,
                                            int? count, string? target) => {
            using var document = await JsonDocument.ParseAsync(request.Body);
            var payload = document.RootElement.Clone();
            var clients = string.IsNullOrEmpty(connectionId) ? hub.Clients.All : hub.Clients.Client(connectionId);
            var n = Math.Clamp(count ?? 1, 1, 1000);
            for (var i = 0; i < n; ++i)
                await clients.SendAsync(target ?? "updateTimeEntry", payload);
            return Results.Json(new Dictionary<string, int> { ["sent"] = n });
        });

        app.MapPost("/test/close", async (string connectionId, string? error, bool? allowReconnect) => {
            var connection = log.Find(connectionId);
            if (connection == null)
                return Results.NotFound();
            // What the hub itself writes when a connection ends with an error, then the end.
            await connection.WriteAsync(new CloseMessage(string.IsNullOrEmpty(error) ? null : error, allowReconnect ?? false));
            connection.Abort();
            return Results.Ok();
        });

        app.MapPost("/test/refuse", (string? transports) => {
            log.Refuse(transports);
            return Results.Ok();
        });

        // Forgets the requests, ends and pings seen so far and refuses no transport.
        app.MapPost("/test/reset", () => {
            log.Reset();
            return Results.Ok();
        });

        app.MapGet("/test/state", () => Results.Json(log.Snapshot()));

        await app.StartAsync();
        var address = app.Services.GetRequiredService<IServer>().Features.Get<IServerAddressesFeature>()!.Addresses.First();
        settings.Address = address.TrimEnd('/');
        Console.Out.WriteLine(settings.Address);
        Console.Out.Flush();
        await app.WaitForShutdownAsync();
        return 0;
    }
}

public sealed class HubSettings
{
    public int Port { get; private set; }
    public List<string> Tokens { get; } = [];
    public string RedirectToken { get; private set; } = "redirected-token";
    public HttpTransportType Transports { get; private set; } =
        HttpTransportType.WebSockets | HttpTransportType.ServerSentEvents | HttpTransportType.LongPolling;
    public int KeepAliveMs { get; private set; } = 15000;
    public int ClientTimeoutMs { get; private set; } = 30000;
    public int HandshakeTimeoutMs { get; private set; } = 15000;
    public int PollTimeoutMs { get; private set; } = 90000;
    public string Address { get; set; } = "";

    public static HubSettings Parse(string[] args)
    {
        var s = new HubSettings();
        for (var i = 0; i < args.Length; ++i) {
            string Value() => i + 1 < args.Length ? args[++i] : throw new ArgumentException($"{args[i]} needs a value");
            int Number() => int.TryParse(Value(), out var n) && n >= 0 ? n : throw new ArgumentException($"{args[i]} needs a number");
            switch (args[i]) {
            case "--port": s.Port = Number(); break;
            case "--token": s.Tokens.Add(Value()); break;
            case "--redirect-token": s.RedirectToken = Value(); break;
            case "--keep-alive-ms": s.KeepAliveMs = Number(); break;
            case "--client-timeout-ms": s.ClientTimeoutMs = Number(); break;
            case "--handshake-timeout-ms": s.HandshakeTimeoutMs = Number(); break;
            case "--poll-timeout-ms": s.PollTimeoutMs = Number(); break;
            case "--transports":
                s.Transports = 0;
                foreach (var name in Value().Split(',', StringSplitOptions.RemoveEmptyEntries))
                    s.Transports |= Enum.TryParse<HttpTransportType>(name, out var t) ? t : throw new ArgumentException($"unknown transport {name}");
                break;
            default: throw new ArgumentException($"unknown option {args[i]}");
            }
        }
        if (s.Tokens.Count == 0)
            s.Tokens.Add("interop-token");
        return s;
    }
}

// The hub has no methods: it only announces changes.
[Authorize]
public sealed class TimesheetHub : Hub
{
}

// Reads the token from the query as the service does: "enc_auth_token" (or the framework's usual
// "access_token"); a Bearer header is taken too, for the token a negotiation redirect hands out.
public sealed class QueryTokenHandler(IOptionsMonitor<AuthenticationSchemeOptions> options, ILoggerFactory logger,
    UrlEncoder encoder, HubSettings settings) : AuthenticationHandler<AuthenticationSchemeOptions>(options, logger, encoder)
{
    public const string SchemeName = "QueryToken";

    protected override Task<AuthenticateResult> HandleAuthenticateAsync()
    {
        string? token = Request.Query["enc_auth_token"].FirstOrDefault() ?? Request.Query["access_token"].FirstOrDefault();
        var header = Request.Headers.Authorization.ToString();
        if (token == null && header.StartsWith("Bearer ", StringComparison.Ordinal))
            token = header["Bearer ".Length..];
        if (token == null)
            return Task.FromResult(AuthenticateResult.NoResult());
        if (!settings.Tokens.Contains(token) && token != settings.RedirectToken)
            return Task.FromResult(AuthenticateResult.Fail("unknown token"));
        var identity = new ClaimsIdentity([new Claim(ClaimTypes.NameIdentifier, "1")], SchemeName);
        return Task.FromResult(AuthenticateResult.Success(new AuthenticationTicket(new ClaimsPrincipal(identity), SchemeName)));
    }
}

// Keeps every open connection by id, and what the tests read back: the ends, the requests, the pings.
public sealed class ConnectionLog
{
    private readonly ConcurrentDictionary<string, (HubConnectionContext Context, string Transport)> _open = new();
    private readonly ConcurrentQueue<object> _closed = new();
    private readonly ConcurrentQueue<object> _requests = new();
    private volatile HashSet<string> _refused = [];
    public static long PingsReceived;

    public HubConnectionContext? Find(string id) => _open.TryGetValue(id, out var entry) ? entry.Context : null;

    public void Opened(HubConnectionContext connection)
    {
        var transport = connection.Features.Get<IHttpTransportFeature>()?.TransportType.ToString() ?? "";
        _open[connection.ConnectionId] = (connection, transport);
    }

    public void Closed(HubConnectionContext connection)
    {
        if (_open.TryRemove(connection.ConnectionId, out var entry))
            _closed.Enqueue(new { connectionId = connection.ConnectionId, transport = entry.Transport });
    }

    public void Reset()
    {
        _closed.Clear();
        _requests.Clear();
        _refused = [];
        Interlocked.Exchange(ref PingsReceived, 0);
    }

    public void Refuse(string? transports) =>
        _refused = (transports ?? "").Split(',', StringSplitOptions.RemoveEmptyEntries).ToHashSet();

    // Notes one request to the hub (never a token's value); gives a refusal text for a refused transport.
    public string? Record(HttpRequest request)
    {
        var transport = request.Path.Value!.EndsWith("/negotiate") ? "negotiate"
            : request.Headers.Upgrade.ToString().Contains("websocket", StringComparison.OrdinalIgnoreCase) ? "WebSockets"
            : request.Method == "GET" && request.Headers.Accept.ToString().Contains("text/event-stream") ? "ServerSentEvents"
            : request.Method == "GET" ? "LongPolling" : request.Method;
        var auth = request.Headers.Authorization.ToString();
        _requests.Enqueue(new {
            method = request.Method,
            path = request.Path.Value,
            kind = transport,
            queryKeys = request.Query.Keys.ToArray(),
            negotiateVersion = request.Query["negotiateVersion"].FirstOrDefault(),
            authorization = auth.Length == 0 ? "" : auth.Split(' ')[0],
        });
        while (_requests.Count > 2000)
            _requests.TryDequeue(out _);
        return _refused.Contains(transport) ? $"The {transport} transport is refused here." : null;
    }

    public object Snapshot() => new {
        open = _open.Select(e => new { connectionId = e.Key, transport = e.Value.Transport }).ToArray(),
        closed = _closed.ToArray(),
        requests = _requests.ToArray(),
        pingsReceived = Interlocked.Read(ref PingsReceived),
    };
}

public sealed class TrackingLifetimeManager<THub>(ILogger<DefaultHubLifetimeManager<THub>> logger, ConnectionLog log)
    : DefaultHubLifetimeManager<THub>(logger) where THub : Hub
{
    public override async Task OnConnectedAsync(HubConnectionContext connection)
    {
        await base.OnConnectedAsync(connection);
        log.Opened(connection);
    }

    public override async Task OnDisconnectedAsync(HubConnectionContext connection)
    {
        await base.OnDisconnectedAsync(connection);
        log.Closed(connection);
    }
}

// The framework's JSON hub protocol, counting the pings it reads.
public sealed class CountingJsonHubProtocol : IHubProtocol
{
    private readonly JsonHubProtocol _inner = new();

    public string Name => _inner.Name;
    public int Version => _inner.Version;
    public TransferFormat TransferFormat => _inner.TransferFormat;
    public bool IsVersionSupported(int version) => _inner.IsVersionSupported(version);
    public ReadOnlyMemory<byte> GetMessageBytes(HubMessage message) => _inner.GetMessageBytes(message);
    public void WriteMessage(HubMessage message, IBufferWriter<byte> output) => _inner.WriteMessage(message, output);

    public bool TryParseMessage(ref ReadOnlySequence<byte> input, IInvocationBinder binder, [NotNullWhen(true)] out HubMessage? message)
    {
        var parsed = _inner.TryParseMessage(ref input, binder, out message);
        if (parsed && message is PingMessage)
            Interlocked.Increment(ref ConnectionLog.PingsReceived);
        return parsed;
    }
}
