#pragma once

// A tiny HTTP server on 127.0.0.1 for tests of code that fetches something over HTTP. It
// answers every request with one canned reply, optionally late, or holds the connection open
// without answering until it is stopped. Traffic never leaves the loopback interface.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace quorveltest
{

class LoopbackHttpServer : private juce::Thread
{
public:
    struct Reply
    {
        int status = 200;
        juce::String body;
        int delayMs = 0;   // wait this long after the request before answering
        bool hang = false; // never answer; keep the connection open until the server stops
        bool endless = false; // send the body over and over, with no length, until the client hangs up
    };

    explicit LoopbackHttpServer (Reply replyToSend) : juce::Thread ("Loopback HTTP"), reply (std::move (replyToSend))
    {
        if (listener.createListener (0, "127.0.0.1"))
            startThread();
    }

    ~LoopbackHttpServer() override
    {
        signalThreadShouldExit();
        stopThread (10000);
        listener.close();
    }

    bool isListening() const { return listener.getBoundPort() > 0 && isThreadRunning(); }
    int getPort() const { return listener.getBoundPort(); }

    juce::URL urlFor (const juce::String& path = "/plugin-versions.json") const
    {
        return juce::URL ("http://127.0.0.1:" + juce::String (getPort()) + path);
    }

    /** Body bytes written by an endless reply before the client hung up. */
    juce::int64 getEndlessBytesSent() const { return bytesSent.load(); }

    /** Requests whose header has been read in full. */
    int getRequestCount() const { return requestCount.load(); }

    juce::String getLastRequestLine() const
    {
        const juce::ScopedLock lock (requestLineLock);
        return lastRequestLine;
    }

    /** A port on 127.0.0.1 that nothing listens on (it was free a moment ago). */
    static int findClosedPort()
    {
        juce::StreamingSocket probe;
        probe.createListener (0, "127.0.0.1");
        const auto port = probe.getBoundPort();
        probe.close();
        return port;
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            if (listener.waitUntilReady (true, 50) != 1)
                continue;

            std::unique_ptr<juce::StreamingSocket> connection (listener.waitForNextConnection());
            if (connection != nullptr)
                serve (*connection);
        }
    }

    void serve (juce::StreamingSocket& connection)
    {
        if (! readRequestHeader (connection))
            return;

        ++requestCount;

        if (reply.hang)
        {
            while (! threadShouldExit())
                juce::Thread::sleep (10);
            return;
        }

        for (auto waited = 0; waited < reply.delayMs && ! threadShouldExit(); waited += 10)
            juce::Thread::sleep (10);

        if (reply.endless)
        {
            const juce::String head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
            writeAll (connection, head.toRawUTF8(), head.getNumBytesAsUTF8());
            const auto chunk = reply.body.toStdString();
            while (writeAll (connection, chunk.data(), chunk.size()))
                bytesSent += (juce::int64) chunk.size();
            return;
        }

        const auto body = reply.body.toStdString();
        const juce::String head = "HTTP/1.1 " + juce::String (reply.status) + " " + reasonFor (reply.status) + "\r\n"
                                  "Content-Type: application/json\r\n"
                                  "Content-Length: " + juce::String ((int) body.size()) + "\r\n"
                                  "Connection: close\r\n\r\n";
        const auto response = head.toStdString() + body;
        writeAll (connection, response.data(), response.size());
    }

    // A socket takes a large reply in parts.
    bool writeAll (juce::StreamingSocket& connection, const char* data, std::size_t size)
    {
        while (size > 0 && ! threadShouldExit())
        {
            const auto ready = connection.waitUntilReady (false, 50);
            if (ready < 0)
                return false;
            if (ready == 0)
                continue;

            const auto written = connection.write (data, (int) std::min<std::size_t> (size, 65536));
            if (written <= 0)
                return false;
            data += written;
            size -= (std::size_t) written;
        }
        return size == 0;
    }

    bool readRequestHeader (juce::StreamingSocket& connection)
    {
        std::string received;
        const auto end = juce::Time::getMillisecondCounter() + 5000;

        while (received.find ("\r\n\r\n") == std::string::npos)
        {
            if (threadShouldExit() || juce::Time::getMillisecondCounter() > end)
                return false;

            if (connection.waitUntilReady (true, 20) != 1)
                continue;

            char chunk[1024];
            const auto count = connection.read (chunk, (int) sizeof (chunk), false);
            if (count <= 0)
                return false;
            received.append (chunk, (size_t) count);
        }

        const juce::ScopedLock lock (requestLineLock);
        lastRequestLine = juce::String (received.substr (0, received.find ("\r\n")));
        return true;
    }

    static juce::String reasonFor (int status)
    {
        switch (status)
        {
            case 200: return "OK";
            case 404: return "Not Found";
            case 500: return "Internal Server Error";
            default:  return "Status";
        }
    }

    const Reply reply;
    juce::StreamingSocket listener;
    std::atomic<int> requestCount { 0 };
    std::atomic<juce::int64> bytesSent { 0 };
    juce::CriticalSection requestLineLock;
    juce::String lastRequestLine;
};

} // namespace quorveltest
