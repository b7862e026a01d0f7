// Sound layer on Web Audio (the browser build): the file's bytes go from the
// page's packaged file system to the page, which decodes them and loops them
// through a buffer source connected to its audio context's destination.
// The context is made on the first start, inside the key press that asks
// for it (browsers let a page start sound only from a user gesture); a stop
// ends the source and suspends the context, so the page is silent again.
// Failures are reported as the SDL layer reports them: one line on stderr
// (the browser's console), not repeated.
#include "sound.h"

#include "datafile.h"

#include <emscripten.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Replaces what plays with a loop of the file's bytes, once decoded. A stop
// or another start before the decoding ends wins over it (generation). The
// bytes are copied out of the heap, which may be shared memory, which
// decodeAudioData refuses. (No comments inside EM_JS: it is one line.)
EM_JS(void, WebSoundStart, (const unsigned char* pBytes, int nBytes, const char* szName), {
    var name = UTF8ToString(szName);
    var bytes = HEAPU8.slice(pBytes, pBytes + nBytes).buffer;
    var s = Module['webSound'] || (Module['webSound'] = {context: null, source: null, generation: 0});
    if (s.source) {
        s.source.stop();
        s.source.disconnect();
        s.source = null;
    }
    var generation = ++s.generation;
    if (!s.context) {
        var Context = window.AudioContext || window.webkitAudioContext;
        s.context = new Context();
    }
    s.context.resume();
    s.context.decodeAudioData(bytes).then(function(buffer) {
        if (generation !== s.generation) return;
        var source = s.context.createBufferSource();
        source.buffer = buffer;
        source.loop = true;
        source.connect(s.context.destination);
        source.start();
        s.source = source;
    }, function(error) {
        err('sound: cannot play "' + name + '": not a playable sound file (' + error + ')');
    });
});

EM_JS(void, WebSoundStop, (), {
    var s = Module['webSound'];
    if (!s) return;
    ++s.generation;
    if (s.source) {
        s.source.stop();
        s.source.disconnect();
        s.source = null;
    }
    if (s.context) s.context.suspend();
});

namespace {

std::string g_lastMessage;   // last failure printed, to keep repeats quiet

// The program's end (q) stops the sound, as a process's end does natively.
struct Shutdown {
    ~Shutdown() { SoundStop(); }
} g_shutdown;

void Report(const std::string& message)
{
    if (message == g_lastMessage)
        return;
    g_lastMessage = message;
    std::fprintf(stderr, "%s\n", message.c_str());
}

}  // namespace

bool SoundStartLoop(const char* szName)
{
    SoundStop();
    int nErrno = 0;
    for (const std::string& path : DataFileCandidates(szName)) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            if (nErrno == 0)
                nErrno = errno;
            continue;
        }
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                               std::istreambuf_iterator<char>());
        if (bytes.empty()) {
            Report("sound: cannot play \"" + path + "\": the file is empty");
            return false;
        }
        WebSoundStart(bytes.data(), static_cast<int>(bytes.size()), path.c_str());
        g_lastMessage.clear();
        return true;
    }
    Report(std::string("sound: cannot play \"") + szName + "\": " + std::strerror(nErrno ? nErrno : ENOENT));
    return false;
}

void SoundStop()
{
    WebSoundStop();
}
