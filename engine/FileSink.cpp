/*
 * Wraps the engine's file calls in callbacks, so a FileSender can drive a transfer without knowing
 * the engine.
 */
#include "engine/FileSink.h"

#include "engine/Ckorvan.h"

FileSender::Sink engineFileSink(Ckorvan &engine, const QByteArray &receiver)
{
    // The callbacks keep a reference to the engine, which must outlive them, but their own copy of
    // the receiver.
    FileSender::Sink sink;
    // Every message of the transfer names the receiver by the same bytes.
    sink.start = [&engine, receiver](const QByteArray &name, int64_t size) {
        return engine.send_file_start(receiver.constData(), name.constData(), size);
    };
    sink.data = [&engine, receiver](const unsigned char *d, int n) {
        return engine.send_file(receiver.constData(), d, n);
    };
    sink.stop = [&engine, receiver] { return engine.send_file_stop(receiver.constData()); };
    sink.connected = [] { return Ckorvan::inConnection(); };
    return sink;
}
