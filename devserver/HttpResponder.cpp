/*
 * Forwards each call to the connection, together with the sequence number of the request this
 * responder was made for. The QPointer becomes null once the connection is destroyed, so calls
 * then return false or do nothing. Otherwise the connection decides from the sequence whether the
 * request is still its current one.
 */
#include "devserver/HttpResponder.h"

#include "devserver/HttpConnection.h"

namespace dorvik::devserver {

HttpResponder::HttpResponder(HttpConnection* connection, quint64 sequence)
    : m_connection(connection)
    , m_sequence(sequence)
{
}

bool HttpResponder::isAlive() const
{
    return m_connection && m_connection->isCurrent(m_sequence);
}

bool HttpResponder::send(const HttpResponse& response) const
{
    return m_connection && m_connection->send(m_sequence, response);
}

bool HttpResponder::beginStream(int status, const QList<QPair<QByteArray, QByteArray>>& headers) const
{
    return m_connection && m_connection->beginStream(m_sequence, status, headers);
}

bool HttpResponder::write(const QByteArray& bytes) const
{
    return m_connection && m_connection->writeStream(m_sequence, bytes);
}

void HttpResponder::close() const
{
    if (m_connection)
        m_connection->closeFor(m_sequence);
}

bool HttpResponder::upgradeToWebSocket() const
{
    return m_connection && m_connection->upgrade(m_sequence);
}

} // namespace dorvik::devserver
