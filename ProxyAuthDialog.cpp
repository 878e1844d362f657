/*
 * Builds the proxy login form in code, in a two-column grid, and leaves its fields as public
 * members that the caller fills before exec() and reads after it.
 */
#include "ProxyAuthDialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>

namespace {
// Looks texts up in the "Dialog" context; tr() would use the class name as context and miss
// translations filed there.
QString trDialog(const char *text)
{
    return QCoreApplication::translate("Dialog", text);
}
} // namespace

ProxyAuthDialog::ProxyAuthDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(trDialog("Http authentication required"));
    resize(389, 243);
    auto *grid = new QGridLayout(this);
    auto *intro = new QLabel(trDialog("You need to supply a Username and a Password to access this site"), this);
    intro->setWordWrap(true);
    grid->addWidget(intro, 0, 0, 1, 2);
    grid->addWidget(new QLabel(trDialog("Site:"), this), 1, 0);
    siteDescription = new QLabel(this);
    // The realm is the proxy's own text, shown as written.
    siteDescription->setTextFormat(Qt::PlainText);
    QFont bold = siteDescription->font();
    bold.setWeight(75);
    siteDescription->setFont(bold);
    grid->addWidget(siteDescription, 1, 1);
    grid->addWidget(new QLabel(trDialog("Username:"), this), 2, 0);
    userEdit = new QLineEdit(this);
    grid->addWidget(userEdit, 2, 1);
    grid->addWidget(new QLabel(trDialog("Password:"), this), 3, 0);
    passwordEdit = new QLineEdit(this);
    passwordEdit->setEchoMode(QLineEdit::Password);
    grid->addWidget(passwordEdit, 3, 1);
    // Row 4 takes the spare height when the dialog grows, so the buttons stay at the bottom.
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 0);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    grid->addWidget(buttonBox, 5, 0, 1, 2);
    // These two connections end exec() with Accepted or Rejected, which is how the caller tells an
    // answer from a cancel.
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}
