// SPDX-License-Identifier: LGPL-2.1-or-later
import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: qsTr("Picture Effects (framefx)")
    keywords: qsTr('negative mosaic relief old photo mirror flip snow scatter grayscale edge sketch lines brightness contrast saturation', 'search keywords for the framefx video filter') + ' framefx'
    objectName: 'framefx'
    mlt_service: 'frei0r.framefx'
    qml: 'ui.qml'
    icon: 'icon.webp'

    keyframes {
        allowAnimateIn: true
        allowAnimateOut: true
        simpleProperties: ['brightness', 'contrast', 'saturation', 'left', 'top', '7', '8']
        parameters: [
            Parameter {
                name: qsTr('Brightness')
                property: 'brightness'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Contrast')
                property: 'contrast'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Saturation')
                property: 'saturation'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Left')
                property: 'left'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Top')
                property: 'top'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Width')
                property: '7'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Height')
                property: '8'
                isCurve: true
                minimum: 0
                maximum: 1
            }
        ]
    }
}
