import QtQuick
import QtQuick.Controls
import Ostrel.App

// The router's page stack as the user sees it: it only mirrors the router. Pages slide in
// from the right; a drag from the left edge pops the top page.
StackView {
    id: stack

    // Tests shorten it; 0 switches the slide off.
    property int transitionDuration: 280
    readonly property real edgeWidth: 20

    function same(a, b) {
        return a.location === b.location && a.page === b.page
               && JSON.stringify(a.params) === JSON.stringify(b.params);
    }

    function pageArgs(match) {
        return { component: routePage, properties: { routeMatch: match } };
    }

    // The pages from `from` on become `pages`; the pages that stay the same are kept.
    function mirror(from, pages) {
        let keep = from;
        while (keep < depth && keep - from < pages.length && same(get(keep, StackView.DontLoad).routeMatch,
                                                                   pages[keep - from]))
            ++keep;
        const fresh = pages.slice(keep - from);
        if (keep === depth && fresh.length === 0)
            return;
        const operation = depth === 0 ? StackView.Immediate : StackView.Transition;
        if (keep === depth - 1 && fresh.length === 1) {
            replace(currentItem, routePage, { routeMatch: fresh[0] }, operation);
            return;
        }
        if (keep < depth) {
            if (keep === 0)
                clear(StackView.Immediate);
            else
                pop(get(keep - 1, StackView.DontLoad), fresh.length ? StackView.Immediate : operation);
        }
        for (let i = 0; i < fresh.length; ++i)
            push(routePage, { routeMatch: fresh[i] },
                 i === fresh.length - 1 && depth > 0 ? operation : StackView.Immediate);
    }

    function mirrorRouter() { mirror(0, Router.pages); }

    Component.onCompleted: mirrorRouter()

    Connections {
        target: Router
        function onPushed(page) { stack.push(routePage, { routeMatch: page }); }
        function onPopped() { stack.pop(); }
        // After the current step: a page that navigates while the stack builds it (the sign-in
        // gate of the projects list) would replace it in the middle of its push.
        function onRebuilt() { Qt.callLater(stack.mirrorRouter); }
    }

    Component {
        id: routePage

        OnlyTopSelection {
            id: host

            property var routeMatch

            objectName: "routePage"
            guarded: routeMatch.onlyTopSelection
            // The page on top takes the keys, down to the item it focuses (the sign-in's e-mail).
            focus: true
            StackView.onActivated: forceActiveFocus()

            Rectangle {
                anchors.fill: parent
                color: OstrelThemeColors.theme.pageBackground
            }
            Loader {
                id: loader
                anchors.fill: parent
                focus: true
                Component.onCompleted: setSource(AppNavigation.pageSource(host.routeMatch.page),
                                                 { routeMatch: host.routeMatch })
            }
        }
    }

    pushEnter: Transition {
        XAnimator { from: stack.width; to: 0; duration: stack.transitionDuration; easing.type: Easing.OutCubic }
    }
    pushExit: Transition {
        XAnimator { from: 0; to: -stack.width * 0.3; duration: stack.transitionDuration; easing.type: Easing.OutCubic }
    }
    popEnter: Transition {
        XAnimator { to: 0; duration: stack.transitionDuration; easing.type: Easing.OutCubic }
    }
    popExit: Transition {
        XAnimator { to: stack.width; duration: stack.transitionDuration; easing.type: Easing.OutCubic }
    }
    replaceEnter: Transition {
        OpacityAnimator { from: 0; to: 1; duration: stack.transitionDuration / 2 }
    }
    replaceExit: Transition {
        OpacityAnimator { from: 1; to: 0; duration: stack.transitionDuration / 2 }
    }

    // The back swipe: the top page follows the finger from the left edge; let go past a third
    // of the width and it pops, else it slides back.
    Item {
        objectName: "backSwipeEdge"
        z: 10
        width: stack.edgeWidth
        height: stack.height
        enabled: stack.depth > 1 && !stack.busy

        DragHandler {
            id: edgeDrag
            target: null
            yAxis.enabled: false
            onTranslationChanged: {
                if (active && stack.currentItem) {
                    stack.currentItem.x = Math.max(0, translation.x);
                    const below = stack.get(stack.depth - 2, StackView.DontLoad);
                    if (below) {
                        below.visible = true;
                        below.x = -stack.width * 0.3 * (1 - stack.currentItem.x / stack.width);
                    }
                }
            }
            onActiveChanged: {
                if (active || !stack.currentItem)
                    return;
                if (stack.currentItem.x > stack.width / 3) {
                    Router.pop();
                } else {
                    slideBack.target = stack.currentItem;
                    slideBack.start();
                    const below = stack.get(stack.depth - 2, StackView.DontLoad);
                    if (below)
                        below.visible = false;
                }
            }
        }
    }

    XAnimator {
        id: slideBack
        to: 0
        duration: stack.transitionDuration / 2
    }
}
