// `trellion preview`'s server: the socket, the routes on it, and the browser it opens.
#include "host/preview/routes.h"

#include "host/preview/listener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <thread>

// POSIX leaves this declaration to the program. posix_spawnp() below passes it on, so the opener
// gets this process's environment.
extern char** environ;

namespace trellion::preview {
namespace {

std::string random_token()
{
    std::random_device device;  // the kernel's random source
    std::string token;
    const char* hex = "0123456789abcdef";
    // Eight draws of 32 bits make 64 hex digits. The lowest four bits come first: a draw of
    // 0x1234abcd is written dcba4321.
    for (int i = 0; i < 8; ++i) {
        uint32_t v = device();
        for (int j = 0; j < 8; ++j, v >>= 4) token += hex[v & 15];
    }
    return token;
}

void open_in_browser(const std::string& url)
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // If neither variable holds a value no program is started, and the printed address is all the
    // user gets.
    if ((!display || !*display) && (!wayland || !*wayland)) return;
    std::string opener = "xdg-open";
    if (const char* browser = std::getenv("BROWSER"); browser && *browser) opener = browser;
    // No shell is involved, so the address needs no quoting, and BROWSER is taken whole as the
    // name of one program.
    char* argv[] = {opener.data(), const_cast<char*>(url.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, opener.c_str(), &actions, nullptr, argv, environ) != 0)
        std::cerr << "trellion: could not start " << opener << "; open the address above yourself\n";
    posix_spawn_file_actions_destroy(&actions);
    // xdg-open returns at once; reaped here so that no zombie stays.
    if (pid > 0) std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace

void run_preview(const Plugin& plugin, const PreviewOptions& options)
{
    const ListenSocket listening = listen_on(options.listen, options.port);
    Session session(plugin, options, open_frames(options));
    // Declared after session and before routes, so that on the way out routes goes first, as it
    // calls into both, and then ~OutputJob() waits for a render still running.
    OutputJob job;
    // The port is the socket's own, not the one in options, so these values and the printed
    // address name what is really served.
    std::set<std::string> hosts = {host_text(listening.address, listening.port)};
    hosts.insert(host_text(options.listen, listening.port));  // the name it was given, as a browser sends it
    if (listening.loopback) hosts.insert("localhost:" + std::to_string(listening.port));
    const std::string token = random_token();
    Routes routes(
        listening.fd, session, token, hosts, [&](const RenderOptions& render) { return job.start(plugin, render); },
        [&] { return job.status_json(); });

    if (options.listen_given && !listening.loopback)
        std::cerr << "trellion: warning: serving on " << options.listen
                  << ", not only this machine's loopback: anyone who can reach it and has the address below can "
                     "see the picture and write files as you\n";
    const std::string url = "http://" + host_text(listening.address, listening.port) + "/?t=" + token;
    std::cout << "trellion preview: " << url << "\nPress Ctrl-C to stop.\n" << std::flush;
    if (options.open_browser) open_in_browser(url);
    // A browser keeps up to six connections to one server; renders themselves run one at a time.
    ConnectionLimits limits;
    // A picture request blocks its thread while it waits for the render lock. Twice the six
    // connections leaves threads for other requests meanwhile, such as a second tab's.
    limits.workers = 12;
    serve_connections(listening.fd, limits, [&](Exchange& exchange) { return routes.answer(exchange); });
}

}  // namespace trellion::preview
