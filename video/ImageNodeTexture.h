#pragma once
// Gives an image node a texture that it owns from now on and deletes the one
// it had (the node deletes the texture it holds when it goes, not one it lets
// go).

#include <QSGImageNode>
#include <QSGTexture>

inline void replaceNodeTexture(QSGImageNode *node, QSGTexture *texture)
{
    QSGTexture *previous = node->texture();
    node->setOwnsTexture(false);
    node->setTexture(texture);
    node->setOwnsTexture(true);
    if (previous != texture)
        delete previous;
}
