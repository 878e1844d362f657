#pragma once
// The generated table of compiled QML units (one row per document and script
// of qml/, ended by a row of null pointers).

struct QmlUnitEntry
{
    const char *path;          // "/qml/" + file name
    const unsigned char *data; // the unit as written by qmlcachegen
};

const QmlUnitEntry *qmlUnitTable();
